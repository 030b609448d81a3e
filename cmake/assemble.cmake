# Assembles a small 65816 test program with ca65/ld65 into ${CMAKE_BINARY_DIR}/asm/<name>.sfc.
find_program(CA65 ca65)
find_program(LD65 ld65)

function(corvane_assemble target source config)
  if(NOT CA65 OR NOT LD65)
    message(FATAL_ERROR "ca65/ld65 not found: install the cc65 package")
  endif()
  set(out_dir ${CMAKE_BINARY_DIR}/asm)
  set(obj ${out_dir}/${target}.o)
  set(rom ${out_dir}/${target}.sfc)
  add_custom_command(
    OUTPUT ${rom}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${CA65} --cpu 65816 -I ${CMAKE_SOURCE_DIR}/tests/asm -o ${obj} ${source}
    COMMAND ${LD65} -C ${config} -o ${rom} ${obj}
    DEPENDS ${source} ${config} ${CMAKE_SOURCE_DIR}/tests/asm/header.inc
    COMMENT "Assembling ${target}"
    VERBATIM)
  add_custom_target(asm_${target} DEPENDS ${rom})
  set_property(GLOBAL APPEND PROPERTY CORVANE_ASM_TARGETS asm_${target})
endfunction()
