# Compiles into TARGET the program module that corvane-codegen makes for ROM:
# the ROM runs FRAMES frames headless with coverage capture, the generator
# turns the capture into a module under ${CMAKE_BINARY_DIR}/generated/NAME,
# and one unity file of the module joins TARGET's sources.
function(corvane_generated_module target name rom frames)
  set(dir ${CMAKE_BINARY_DIR}/generated/${name})
  add_custom_command(
    OUTPUT ${dir}/unity.cpp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${dir}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
            $<TARGET_FILE:corvane-headless> --frames ${frames} --coverage-capture ${dir}/capture ${rom} > ${dir}/capture.log
    COMMAND $<TARGET_FILE:corvane-codegen> --rom ${rom} --capture ${dir}/capture --out ${dir}/module
    COMMAND ${CMAKE_COMMAND} -DDIR=${dir}/module -DOUT=${dir}/unity.cpp -P ${CMAKE_SOURCE_DIR}/cmake/unity_module.cmake
    DEPENDS corvane-headless corvane-codegen ${rom} ${CMAKE_SOURCE_DIR}/cmake/unity_module.cmake
    COMMENT "Generating the compiled bodies of ${name}"
    VERBATIM)
  target_sources(${target} PRIVATE ${dir}/unity.cpp)
  # Bodies are many and straight-line: no debug information keeps their build short.
  set_source_files_properties(${dir}/unity.cpp PROPERTIES COMPILE_OPTIONS "-g0")
  add_dependencies(${target} corvane-codegen)
endfunction()
