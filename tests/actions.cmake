# The voice keys driven directly, with the connection replaced by the recording manager.
keyloom_test(actions_tests
  SOURCES
    unit/actions/MuteActionTest.cpp
    unit/actions/DeafenActionTest.cpp
    unit/actions/PushToTalkActionTest.cpp
    unit/actions/PushToMuteActionTest.cpp
    unit/actions/PushToTalkToggleActionTest.cpp
  LIBS keyloom_fakewebapi
  LABEL unit)
