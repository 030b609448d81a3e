# An entry that passes when COMMAND's output matches PATTERN and it exits
# with STATUS (default 0); ctest alone would accept any status once the
# pattern matches.
function(corvane_output_test name)
  cmake_parse_arguments(arg "" "STATUS;PATTERN" "COMMAND;ENVIRONMENT" ${ARGN})
  if(NOT DEFINED arg_STATUS)
    set(arg_STATUS 0)
  endif()
  add_test(NAME ${name} COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/scripts/exit_status.sh ${arg_STATUS} ${arg_COMMAND})
  set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "${arg_PATTERN}"
                       FAIL_REGULAR_EXPRESSION "exit status [0-9]+, expected [0-9]+")
  if(arg_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
  endif()
endfunction()

add_test(NAME cputest_vectors COMMAND corvane-cputest --cycles ${CORVANE_SHARED_DIR}/testdata/cpu65816)
# The same vectors on an SA-1's core while the main CPU runs the SA-1 board cartridge.
add_test(NAME cputest_vectors_on_sa1
         COMMAND corvane-cputest --cycles --sa1 ${CMAKE_BINARY_DIR}/asm/sa1_board.sfc ${CORVANE_SHARED_DIR}/testdata/cpu65816)
set_tests_properties(cputest_vectors_on_sa1 PROPERTIES PASS_REGULAR_EXPRESSION
  "main CPU beside the SA-1 core: [1-9][0-9]* frames, the same as alone\n[0-9]+ passed, 0 failed\n")
add_test(NAME spctest_vectors COMMAND corvane-spctest --cycles ${CORVANE_SHARED_DIR}/testdata/spc700)
corvane_output_test(headless_info_lorom
  COMMAND $<TARGET_FILE:corvane-headless> --info ${CORVANE_SHARED_DIR}/testdata/roms/peterlemon/CPUADC.sfc
  PATTERN "title: 65816 CPU TEST ADC\nboard: 1 lorom\nmap: LoROM \\(\\$20\\)\nrom size: 32768 \\(file 32768\\)\nsram size: 0\ncopier header: none\n")
corvane_output_test(headless_info_hirom
  COMMAND $<TARGET_FILE:corvane-headless> --info --rom ${CORVANE_SHARED_DIR}/testdata/roms/blargg-cpu/test_adc.smc
  PATTERN "board: 2 hirom\nmap: HiROM \\(\\$31\\)\n")
corvane_output_test(headless_info_sa1
  COMMAND $<TARGET_FILE:corvane-headless> --rom=${CORVANE_SHARED_DIR}/testdata/roms/sa1/SA1RamProtectionTest.sfc --info
  PATTERN "board: 7 sa1\n.*sram size: 131072\n")
add_test(NAME headless_info_missing_rom COMMAND sh -c "out=$(\"$0\" --info /nonexistent/rom.sfc 2>&1 >/dev/null); status=$?; test $status -eq 1 && test \"$out\" = 'corvane-headless: cannot read ROM file /nonexistent/rom.sfc'" $<TARGET_FILE:corvane-headless>)
add_test(NAME headless_info_rejected_rom COMMAND sh -c "out=$(\"$0\" --info \"$1\" 2>&1 >/dev/null); status=$?; test $status -eq 1 && test \"$out\" = \"corvane-headless: $1 is not a usable ROM\"" $<TARGET_FILE:corvane-headless> ${CORVANE_SHARED_DIR}/testdata/roms/MANIFEST.tsv)
# Hand-made hardware cases, one per rule where the core departs on purpose:
# excused only when the run declares that its data set shows them, and only
# when the case differs exactly as the rule says.
set(all_departures --expect-departure pea-c2ae --expect-departure short-branch --expect-departure dx-erratum)
corvane_output_test(cputest_known_departures
  COMMAND $<TARGET_FILE:corvane-cputest> --cycles ${all_departures} ${CMAKE_CURRENT_SOURCE_DIR}/cputest/departures.json
  PATTERN "clears Y\\): 1 cases.*nothing more\\): 1 cases.*on the chip\\): 1 cases.*\n1 passed, 0 failed\n$")
corvane_output_test(cputest_departures_not_expected STATUS 1
  COMMAND $<TARGET_FILE:corvane-cputest> --cycles ${CMAKE_CURRENT_SOURCE_DIR}/cputest/departures.json
  PATTERN "which this data set is not expected to show \\(--expect-departure pea-c2ae\\)\n1 passed, 3 failed\n$")
corvane_output_test(cputest_departures_beyond_their_rule STATUS 1
  COMMAND $<TARGET_FILE:corvane-cputest> --cycles ${all_departures} ${CMAKE_CURRENT_SOURCE_DIR}/cputest/beyond_departures.json
  PATTERN "^[^\n]*beyond_departures.json: 3 of 3 failed; first [^\n]*\n0 passed, 3 failed\n$")
# Emulation-mode frames as the chip builds them: 6502 instructions wrap the
# stack in page 1, the 65816's own do not; RTI and COP use the 6502 frame.
corvane_output_test(cputest_emulation_frames
  COMMAND $<TARGET_FILE:corvane-cputest> --cycles ${CMAKE_CURRENT_SOURCE_DIR}/cputest/emulation_frames.json
  PATTERN "^6 passed, 0 failed\n$")
add_test(NAME cputest_reports_failure
         COMMAND corvane-cputest ${CMAKE_CURRENT_SOURCE_DIR}/cputest/failure.json)
set_tests_properties(cputest_reports_failure PROPERTIES WILL_FAIL TRUE)
# The demo cartridge the build assembles (assets/demo) loads as a plain LoROM.
corvane_output_test(headless_info_demo COMMAND $<TARGET_FILE:corvane-headless> --info ${CMAKE_BINARY_DIR}/demo.sfc
  PATTERN "title: CORVANE DEMO\nboard: 1 lorom\nmap: LoROM \\(\\$20\\)\nrom size: 32768 \\(file 32768\\)\n")
# Every shared test ROM and the demo run 600 frames twice without a crash or a
# sanitizer report, with byte-identical state traces.
file(GLOB_RECURSE CORVANE_TEST_ROMS CONFIGURE_DEPENDS
  ${CORVANE_SHARED_DIR}/testdata/roms/*.sfc ${CORVANE_SHARED_DIR}/testdata/roms/*.smc)
# Without the shared data the ROM tests would not exist at all; this one
# fails instead, naming the directory it looked in.
list(LENGTH CORVANE_TEST_ROMS shared_rom_count)
if(shared_rom_count EQUAL 0)
  message(WARNING "No test ROMs under ${CORVANE_SHARED_DIR}/testdata/roms: the shared test data is missing "
                  "(configure with -DCORVANE_SHARED_DIR=...); the test suite will fail.")
endif()
add_test(NAME shared_test_roms_present
         COMMAND sh -c "test \"$0\" -gt 0 || { echo \"no test ROMs under $1: the shared test data is missing (configure with -DCORVANE_SHARED_DIR=...)\"; exit 1; }"
                 ${shared_rom_count} ${CORVANE_SHARED_DIR}/testdata/roms)
foreach(rom ${CORVANE_TEST_ROMS} ${CMAKE_BINARY_DIR}/demo.sfc)
  get_filename_component(rom_name ${rom} NAME_WE)
  get_filename_component(rom_dir ${rom} DIRECTORY)
  get_filename_component(rom_set ${rom_dir} NAME)
  if(rom_dir STREQUAL CMAKE_BINARY_DIR)
    set(rom_set build)
  endif()
  add_test(NAME headless_600_frames_${rom_set}_${rom_name}
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/scripts/headless_twice.sh $<TARGET_FILE:corvane-headless> ${rom} 600)
endforeach()
# Port diagnostics: the demo's IPL upload writes its destination and entry as
# words, which the CPU bus hands to the APU as one high-byte-first word write.
corvane_output_test(headless_apu_port_diagnostics
  COMMAND $<TARGET_FILE:corvane-headless> --frames 30 ${CMAKE_BINARY_DIR}/demo.sfc
  ENVIRONMENT "CORVANE_APU_PORT_DIAG=1"
  PATTERN "\\[apu_port\\] read \\$2140=BBAA pc-master=[0-9]+ pending=[0-9]+\n\\[apu_port\\] writew \\$2142=0200 master=[0-9]+\n\\[apu_port\\] write \\$2141=01 master=[0-9]+\n")
# The long play session in short: a real window, random keys, run-ahead and
# one rewind; it must end cleanly with no sanitizer report.
add_test(NAME soak_smoke COMMAND bash ${CMAKE_SOURCE_DIR}/tools/soak/run.sh 20 $<TARGET_FILE:corvane>)
set_tests_properties(soak_smoke PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
