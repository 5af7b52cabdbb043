# The simulator's own parts: the manifest as the host reads it, the layout, the files it serves
# and its state folder.
keyloom_test(simulator_tests
  SOURCES
    unit/simulator/ManifestTest.cpp
    unit/simulator/ProfileTest.cpp
    unit/simulator/SimulatorFilesTest.cpp
  LIBS keyloom_simulator keyloom_toolcommon
  LABEL unit)
