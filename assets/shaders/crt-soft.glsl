// crt-soft: scanlines and an aperture mask over a softly sampled picture.
// One pass drawn at the viewport's size.

#pragma parameter SCANLINE_DEPTH "Scanline depth" 0.45 0.0 1.0 0.05
#pragma parameter MASK_DEPTH "Mask depth" 0.18 0.0 0.5 0.02
#pragma parameter GLOW "Glow" 0.08 0.0 0.5 0.02

#if defined(VERTEX)

#if __VERSION__ >= 130
#define COMPAT_VARYING out
#define COMPAT_ATTRIBUTE in
#else
#define COMPAT_VARYING varying
#define COMPAT_ATTRIBUTE attribute
#endif

COMPAT_ATTRIBUTE vec4 VertexCoord;
COMPAT_ATTRIBUTE vec4 TexCoord;
COMPAT_VARYING vec2 vTexCoord;

uniform mat4 MVPMatrix;

void main()
{
    gl_Position = MVPMatrix * VertexCoord;
    vTexCoord = TexCoord.xy;
}

#elif defined(FRAGMENT)

#if __VERSION__ >= 130
#define COMPAT_VARYING in
#define COMPAT_TEXTURE texture
out vec4 FragColor;
#else
#define COMPAT_VARYING varying
#define FragColor gl_FragColor
#define COMPAT_TEXTURE texture2D
#endif

uniform vec2 TextureSize;
uniform sampler2D Texture;
COMPAT_VARYING vec2 vTexCoord;

#ifdef PARAMETER_UNIFORM
uniform float SCANLINE_DEPTH;
uniform float MASK_DEPTH;
uniform float GLOW;
#else
#define SCANLINE_DEPTH 0.45
#define MASK_DEPTH 0.18
#define GLOW 0.08
#endif

vec3 to_linear(vec3 c) { return c * c; }

void main()
{
    // Sample the middle of the source line, softened across it horizontally.
    vec2 texel = vTexCoord * TextureSize;
    float line = floor(texel.y) + 0.5;
    float offset = texel.y - line;
    vec2 uv = vec2(vTexCoord.x, line / TextureSize.y);
    vec2 dx = vec2(0.5 / TextureSize.x, 0.0);
    vec3 colour = to_linear(0.5 * COMPAT_TEXTURE(Texture, uv).rgb +
                            0.25 * COMPAT_TEXTURE(Texture, uv - dx).rgb +
                            0.25 * COMPAT_TEXTURE(Texture, uv + dx).rgb);

    // The beam is a Gaussian across the line that widens with brightness.
    float brightness = max(max(colour.r, colour.g), colour.b);
    float width = mix(0.30, 0.55, brightness);
    float beam = exp(-0.5 * (offset * offset) / (width * width));
    colour *= mix(1.0, beam, SCANLINE_DEPTH);

    // Aperture mask: every third output column favours one primary.
    float column = mod(floor(gl_FragCoord.x), 3.0);
    vec3 mask = vec3(1.0 - MASK_DEPTH);
    if (column < 1.0) mask.r = 1.0;
    else if (column < 2.0) mask.g = 1.0;
    else mask.b = 1.0;
    colour *= mask;

    colour += GLOW * colour;
    FragColor = vec4(sqrt(clamp(colour, 0.0, 1.0)), 1.0);
}
#endif
