# The one place that checks what the removal must never call: the calls that change a file by
# its path (DeleteFileW, RemoveDirectoryW, SetFileAttributesW, moves and the shell's file
# operations, in both character sets). A path can be swapped for a link between a check and the
# change, so the removal changes entries only through the handles it opened and checked
# (entry_handle.h); none of its objects may even import these. It also checks that the seam is
# whole: every system call of the removal's table (removal_calls.cpp) is imported by that file
# alone, so that no module calls past the table its caller handed it.
#   cmake -DNM=<nm of the toolchain> -DLIBRARY=<libtarnwick_util_removal.a> -P never_called.cmake
cmake_minimum_required(VERSION 3.16)
set(never DeleteFileW DeleteFileA RemoveDirectoryW RemoveDirectoryA SetFileAttributesW
    SetFileAttributesA MoveFileW MoveFileA MoveFileExW MoveFileExA SHFileOperationW
    SHFileOperationA SetNamedSecurityInfoW SetNamedSecurityInfoA)
execute_process(COMMAND ${NM} -A -u ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "never_called.cmake: ${NM} cannot read ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(table_calls "")
set(other_imports "")
foreach(line ${lines})
  # "<archive>:<object>: U __imp_<name>" (x86_64) or "... U __imp__<name>@<bytes>" (i686).
  if(line MATCHES ":([^:]+\\.obj):.* U __imp__?([A-Za-z0-9_]+)(@[0-9]+)?$")
    set(object ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    if(name IN_LIST never)
      message(SEND_ERROR "${object} imports ${name}, which the removal must never call")
    endif()
    if(object STREQUAL "removal_calls.cpp.obj")
      list(APPEND table_calls ${name})
    else()
      list(APPEND other_imports "${object}:${name}")
    endif()
  endif()
endforeach()
if(NOT table_calls)
  message(FATAL_ERROR "never_called.cmake: no import of removal_calls.cpp.obj in ${LIBRARY}")
endif()
# Looked up at run time by the table and by the protected areas (SHGetKnownFolderPath).
list(REMOVE_ITEM table_calls GetModuleHandleW GetProcAddress)
foreach(import ${other_imports})
  string(REGEX REPLACE "^.*:" "" name ${import})
  if(name IN_LIST table_calls)
    message(SEND_ERROR "${import}: called past the removal's table (removal_calls_internal.h)")
  endif()
endforeach()
