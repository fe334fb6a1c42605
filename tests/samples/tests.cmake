# libsndfile reads back the files that the WAVE writer and SaveAs write.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
target_link_libraries(tavi_unit_tests PRIVATE PkgConfig::SNDFILE)
