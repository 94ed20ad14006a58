# Organisation sync: the organisation server used when the user leaves the address empty.
# Empty by default: the user must then type one.
set(KV_DEFAULT_ORG_SERVER "" CACHE STRING "Default organisation server address (https://...)")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/sync/server_address.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS "KV_DEFAULT_ORG_SERVER=\"${KV_DEFAULT_ORG_SERVER}\"")
