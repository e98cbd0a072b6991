# Link settings of the shared libraries that src/ defines which depend on the target platform
# and on how yyjson was found.
set(_kvdbx_shared_libraries kvdbx)
if(TARGET kvdbx_io_curl)
  list(APPEND _kvdbx_shared_libraries kvdbx_io_curl)
endif()

foreach(lib IN LISTS _kvdbx_shared_libraries)
  # Android 15 and later run on devices with 16 KiB memory pages, where a native library loads
  # only if its segments are aligned to 16 KiB; such a library still loads on 4 KiB devices.
  if(ANDROID)
    target_link_options(${lib} PRIVATE "LINKER:-z,max-page-size=16384")
  endif()
  # A static yyjson is linked into the library. The version script already keeps every symbol
  # but the public interface local; the archives' symbols are also kept out of the dynamic
  # symbol table at their source, so that none leaks even with another version script. "ALL"
  # also covers a static C++ runtime (the Android NDK's default), which must not leak either.
  if(KVDBX_YYJSON_STATIC)
    target_link_options(${lib} PRIVATE "LINKER:--exclude-libs,ALL")
  endif()
endforeach()
unset(_kvdbx_shared_libraries)
