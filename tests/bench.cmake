# The arithmetic of the storm tool (bench/): percentiles, the memory split, the soak's verdict.
keyloom_test(storm_figures_tests
  SOURCES unit/bench/StormFiguresTest.cpp
  LABEL unit)
target_include_directories(storm_figures_tests PRIVATE ${PROJECT_SOURCE_DIR}/bench)
