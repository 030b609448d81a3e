/*
 * Holds every string the launcher window draws, grouped by tab. Several entries are printf
 * formats, filled by launcher_rom.cpp and the window code. The name arrays are indexed directly by
 * choice values or by radio position, so their order is tied to those values. Labels also serve as
 * ImGui IDs and as the labels the widget dump records, so changing a text changes what window
 * tests find.
 */
#pragma once
// The launcher's texts, in Spanish like the rest of its window.

// Tabs.
constexpr const char* kTabPlay = "Play";
// Tab labels are also the tab names the widget dump records while a page is drawn.
constexpr const char* kTabPicture = "Picture";
constexpr const char* kTabControls = "Controls";
constexpr const char* kTabAudio = "Audio";

// Play.
constexpr const char* kTextRomField = "Archivo ROM de Super Nintendo:";
constexpr const char* kTextBrowse = "Examinar...";
// %s receives the file name without its directory.
constexpr const char* kTextRomVerified = "ROM detectada y verificada: %s [OK]";
constexpr const char* kTextRomMissing =
    "Aviso: Copia tu ROM (.sfc/.smc) en la carpeta del juego o pulsa Examinar.";
// Verdict and file name of a ROM that did not verify.
constexpr const char* kTextRomUnverified = "Aviso: %s: %s";
// By verdict: verified, wrong dump, not recognised, archive, unreadable.
constexpr const char* kTextVerdictNames[] = {"ROM verificada", "ROM equivocada", "ROM no reconocida",
                                             "Archivo comprimido, no una ROM", "ROM ilegible"};
constexpr const char* kTextPresets = "Ajustes predefinidos";
// Position i is passed as LauncherPreset(i), so the order must match that enum.
constexpr const char* kTextPresetNames[] = {"Recomendado", "Steam Deck", "Original (4:3)", "Personalizado"};
constexpr const char* kTextWidescreen = "Pantalla panorámica";
// The Play tab maps these positions to display modes 1, 2 and 0.
constexpr const char* kTextWidescreenNames[] = {"16:9 (PC/TV)", "16:10 (Deck)", "4:3 Original"};
constexpr const char* kTextRefresh = "Frecuencia de actualización";
// Positions 0..3 are stored as kRefresh60..kRefresh360; Auto has its own label below.
constexpr const char* kTextRefreshNames[] = {"60 Hz", "144 Hz", "240 Hz", "360 Hz"};
// %d receives the display refresh rate the window reported, or 60 when none was reported.
constexpr const char* kTextRefreshAuto = "Auto (%d Hz)";
constexpr const char* kTextRebuildHeading = "Código compilado";
constexpr const char* kTextRebuild = "Recompilar con lo jugado";
constexpr const char* kTextRebuildHint =
    "Genera código nativo de las partes del juego capturadas (--coverage-capture=on) y reinicia el programa.";

// Picture.
constexpr const char* kTextFullscreen = "Pantalla completa";
constexpr const char* kTextVsync = "Sincronización vertical (VSync)";
constexpr const char* kTextDisplayMode = "Modo de pantalla";
// The position is the display_mode value, 0..3.
constexpr const char* kTextDisplayModeNames[] = {"4:3 Clásico", "16:9 Panorámico", "16:10 Steam Deck",
                                                 "Estirado Completo"};
constexpr const char* kTextFilter = "Filtro";
// The order matches LauncherFilter: Sharp, Smooth, CRT.
constexpr const char* kTextFilterNames[] = {"Sharp (Nítido)", "Smooth (Suave)", "CRT Scanlines"};
constexpr const char* kTextIntegerScaling = "Escalado entero";
constexpr const char* kTextColours = "Colores";
constexpr const char* kTextBrightness = "Brillo";
constexpr const char* kTextSaturation = "Saturación";
constexpr const char* kTextInternalResolution = "Resolución interna";
// Position i stores internal_resolution i + 1.
constexpr const char* kTextInternalResolutionNames[] = {"1x", "2x", "3x", "4x", "5x"};

// Controls.
constexpr const char* kTextPadDetected = "Mando detectado: %s";
constexpr const char* kTextNoPad = "ninguno (teclado)";
constexpr const char* kTextActionColumn = "Acción";
constexpr const char* kTextKeyboardColumn = "Teclado";
constexpr const char* kTextPadColumn = "Mando";

// Audio.
constexpr const char* kTextVolume = "Volumen general";
// %% prints a literal percent sign after the slider's value.
constexpr const char* kTextVolumeValue = "%d%%";
constexpr const char* kTextVolumeHint = "También con las teclas + y - del teclado numérico durante el juego.";

// Bottom bar.
constexpr const char* kTextPlay = "  JUGAR (Play)  ";
// The spaces around the label widen the auto-sized button; this label replaces the Play label when
// no ROM is set.
constexpr const char* kTextChooseRom = "  SELECCIONAR ROM  ";
constexpr const char* kTextQuit = "Salir";
// The keys named here are the ones handle_event acts on: Enter, Escape and F11.
constexpr const char* kTextKeysHint = "Intro: jugar   Escape: salir   F11: ventana";

// The file dialog.
constexpr const char* kTextDialogTitle = "Selecciona la ROM de Super Nintendo (.sfc, .smc)";
// Only the description; the "*.sfc;*.smc" pattern is passed alongside it by the window code.
constexpr const char* kTextDialogFilter = "ROMs de Super Nintendo (*.sfc;*.smc)";
