# HTTP, OAuth2 and the token store.
keyloom_test(auth_tests
  SOURCES unit/auth/HttpTest.cpp
  LIBS keyloom_fakewebapi
  LABEL unit)
