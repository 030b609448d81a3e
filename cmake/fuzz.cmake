# Fuzz targets: tools/fuzz/<name>/ holds one target's source (defining
# LLVMFuzzerTestOneInput), its seed corpus in corpus/ and, for text formats,
# the format's words in <name>.dict. tools/fuzz/README.md says how to add one.
#
# With -DCORVANE_FUZZ=ON and clang, everything is built with ASan, UBSan and
# the fuzzer's coverage, and each target becomes build/corvane-fuzz-<name>,
# a libFuzzer binary; tools/fuzz/run.sh runs them in a tree of their own.
#
# Every build also makes build/corvane-fuzzsmoke-<name>, the same target
# under a small driver, and the suite runs it over the corpus and a fixed
# sequence of mutations as a short smoke test.
option(CORVANE_FUZZ "Build libFuzzer targets (clang; instruments the whole build)" OFF)
set(CORVANE_FUZZ_SMOKE_SECONDS 4 CACHE STRING "Upper bound on each fuzz smoke test's mutation phase")
if(CORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "CORVANE_FUZZ needs clang: -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # Everything carries coverage feedback; only the fuzz targets link the
  # fuzzer's main. Undefined behaviour stops the run, so it counts as a finding.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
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
    set(dict_args)
    if(EXISTS ${dir}/${name}.dict)
      set(dict_args --dict ${dir}/${name}.dict)
    endif()
    add_executable(corvane-fuzzsmoke-${name} ${sources} ${CMAKE_SOURCE_DIR}/tools/fuzz/smoke_main.cpp)
    target_include_directories(corvane-fuzzsmoke-${name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/fuzz)
    target_link_libraries(corvane-fuzzsmoke-${name} PRIVATE corvane_tools_common corvane_core)
    target_compile_options(corvane-fuzzsmoke-${name} PRIVATE ${CORVANE_WARNINGS})
    if(CORVANE_BUILD_TESTS)
      add_test(NAME fuzz_smoke_${name}
               COMMAND corvane-fuzzsmoke-${name} ${dir}/corpus 20000 --seconds ${CORVANE_FUZZ_SMOKE_SECONDS} ${dict_args})
    endif()
    if(CORVANE_FUZZ)
      add_executable(corvane-fuzz-${name} ${sources})
      target_include_directories(corvane-fuzz-${name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/fuzz)
      target_link_libraries(corvane-fuzz-${name} PRIVATE corvane_tools_common corvane_core)
      target_compile_options(corvane-fuzz-${name} PRIVATE ${CORVANE_WARNINGS})
      target_link_options(corvane-fuzz-${name} PRIVATE -fsanitize=fuzzer)
    endif()
  endforeach()
endfunction()
