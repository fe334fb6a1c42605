# fuzz_open_wave: a whole AudioOpenWave of arbitrary bytes, then the wave's operations. Included
# from fuzz/CMakeLists.txt; seeds from fuzz/open_wave_seeds.py in fuzz/corpus/open_wave.
add_executable(fuzz_open_wave "${CMAKE_CURRENT_LIST_DIR}/open_wave_fuzzer.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/fenced_views.cpp")
tavi_warnings(fuzz_open_wave)
target_link_libraries(fuzz_open_wave PRIVATE tavi_testing)
target_compile_options(fuzz_open_wave PRIVATE -fsanitize=fuzzer)
# File views are fenced, so a read past the file's end faults (fenced_views.cpp).
target_link_options(fuzz_open_wave PRIVATE -fsanitize=fuzzer "LINKER:--wrap=mmap,--wrap=munmap")
