# testing: test controls: faults, ledger, manual clock, the scripted driver
list(APPEND TAVI_PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/scripted_driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/testing.cpp
)
