# The demo cartridge: assets/demo assembled with ca65/ld65 into
# ${CMAKE_BINARY_DIR}/demo.sfc, the program's default ROM and the tests' and
# benchmarks' default workload. Needs cmake/assemble.cmake (CA65, LD65).
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(CORVANE_DEMO_DIR ${CMAKE_SOURCE_DIR}/assets/demo)
set(CORVANE_DEMO_ROM ${CMAKE_BINARY_DIR}/demo.sfc)
set(demo_build_dir ${CMAKE_BINARY_DIR}/demo)
file(GLOB demo_sources CONFIGURE_DEPENDS ${CORVANE_DEMO_DIR}/*.s)
file(GLOB demo_includes CONFIGURE_DEPENDS ${CORVANE_DEMO_DIR}/*.inc)

set(demo_objects)
foreach(source ${demo_sources})
  get_filename_component(name ${source} NAME_WE)
  set(object ${demo_build_dir}/${name}.o)
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${demo_build_dir}
    COMMAND ${CA65} --cpu 65816 -I ${CORVANE_DEMO_DIR} -o ${object} ${source}
    DEPENDS ${source} ${demo_includes}
    COMMENT "Assembling demo ${name}.s"
    VERBATIM)
  list(APPEND demo_objects ${object})
endforeach()

# Linked to a temporary name so that a failed checksum step leaves no ROM.
add_custom_command(
  OUTPUT ${CORVANE_DEMO_ROM}
  COMMAND ${LD65} -C ${CORVANE_DEMO_DIR}/demo.cfg -m ${demo_build_dir}/demo.map
          -o ${demo_build_dir}/demo.sfc ${demo_objects}
  COMMAND ${Python3_EXECUTABLE} ${CORVANE_DEMO_DIR}/fix_checksum.py ${demo_build_dir}/demo.sfc
  COMMAND ${CMAKE_COMMAND} -E copy ${demo_build_dir}/demo.sfc ${CORVANE_DEMO_ROM}
  DEPENDS ${demo_objects} ${CORVANE_DEMO_DIR}/demo.cfg ${CORVANE_DEMO_DIR}/fix_checksum.py
  COMMENT "Linking the demo cartridge"
  VERBATIM)
add_custom_target(demo_rom ALL DEPENDS ${CORVANE_DEMO_ROM})
# Test programs are built after the assembled programs they run.
set_property(GLOBAL APPEND PROPERTY CORVANE_ASM_TARGETS demo_rom)
