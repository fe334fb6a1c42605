# testing: the test controls (faults, ledger, manual clock, the scripted driver), built as the
# tavi_testing library that tests, fuzzers and benchmarks link; never part of the product.
set(TAVI_TESTING_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/clock_controls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scripted_driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/testing.cpp
)
