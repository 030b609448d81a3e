# Fuzz targets: tools/fuzz/<name>/ holds one target's source (defining
# LLVMFuzzerTestOneInput) and its seed corpus in corpus/.
#
# With -DCORVANE_FUZZ=ON and clang, everything is built with ASan, UBSan and
# the fuzzer's coverage, and each target becomes build/corvane-fuzz-<name>,
# a libFuzzer binary: corvane-fuzz-<name> -max_total_time=600 NEW_CORPUS tools/fuzz/<name>/corpus
#
# Every build also makes build/corvane-fuzzsmoke-<name>, the same target
# under a small driver, and the suite runs it over the corpus and a fixed set
# of mutations as a short smoke test.
option(CORVANE_FUZZ "Build libFuzzer targets (clang; instruments the whole build)" OFF)
if(CORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "CORVANE_FUZZ needs clang: -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

function(corvane_fuzz_targets)
  file(GLOB fuzz_dirs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tools/fuzz/*)
  foreach(dir ${fuzz_dirs})
    if(NOT IS_DIRECTORY ${dir})
      continue()
    endif()
    get_filename_component(name ${dir} NAME)
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(NOT sources)
      continue()
    endif()
    add_executable(corvane-fuzzsmoke-${name} ${sources} ${CMAKE_SOURCE_DIR}/tools/fuzz/smoke_main.cpp)
    target_link_libraries(corvane-fuzzsmoke-${name} PRIVATE corvane_core)
    target_compile_options(corvane-fuzzsmoke-${name} PRIVATE ${CORVANE_WARNINGS})
    if(CORVANE_BUILD_TESTS)
      add_test(NAME fuzz_smoke_${name} COMMAND corvane-fuzzsmoke-${name} ${dir}/corpus 20000)
    endif()
    if(CORVANE_FUZZ)
      add_executable(corvane-fuzz-${name} ${sources})
      target_link_libraries(corvane-fuzz-${name} PRIVATE corvane_core)
      target_link_options(corvane-fuzz-${name} PRIVATE -fsanitize=fuzzer)
    endif()
  endforeach()
endfunction()
