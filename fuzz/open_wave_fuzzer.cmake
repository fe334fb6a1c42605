# fuzz_open_wave: a whole AudioOpenWave of arbitrary bytes written to a file, then the wave's
# operations. Included from fuzz/CMakeLists.txt; seeds from fuzz/open_wave_seeds.py in
# fuzz/corpus/open_wave.
set(TAVI_RELIABILITY_DIR "${PROJECT_SOURCE_DIR}/tests/reliability")
add_executable(fuzz_open_wave "${CMAKE_CURRENT_LIST_DIR}/open_wave_fuzzer.cpp"
  "${TAVI_RELIABILITY_DIR}/platform_wraps.cpp")
tavi_warnings(fuzz_open_wave)
target_include_directories(fuzz_open_wave PRIVATE "${TAVI_RELIABILITY_DIR}")
target_link_libraries(fuzz_open_wave PRIVATE tavi_sound_static)
target_compile_options(fuzz_open_wave PRIVATE -fsanitize=fuzzer)
# The wraps fence file views, so a read past the file's end faults (platform_wraps.h).
target_link_options(fuzz_open_wave PRIVATE -fsanitize=fuzzer
  "LINKER:--wrap=malloc,--wrap=calloc,--wrap=free,--wrap=mmap,--wrap=munmap")
