# The application's credentials and the masking of credentials in logs.
keyloom_test(auth_tests
  SOURCES
    unit/auth/SecretsTest.cpp
    unit/auth/CredentialMaskTest.cpp
  LABEL unit)
# HTTP, OAuth2 and the token store, against the fake web API.
keyloom_test(auth_loopback_tests
  SOURCES
    loopback/HttpTest.cpp
    loopback/OAuthTest.cpp
    loopback/AuthManagerTest.cpp
  LIBS keyloom_fakewebapi
  LABEL unit)
# What the build's obfuscation step makes of a known value, so the test can check both halves.
keyloom_obfuscate("sample-client-secret-for-tests" KEYLOOM_SAMPLE_SECRET)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/SecretsSample.h
  CONTENT "#pragma once\ninline constexpr unsigned char kSample[] = {${KEYLOOM_SAMPLE_SECRET}};\n")
target_include_directories(auth_tests PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated ${CMAKE_BINARY_DIR}/generated)
