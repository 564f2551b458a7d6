# Fails when the shared library exports a symbol that is not a member of
# CSession or CSessionArray (their vtables and type info included; not the
# private nested CSessionArray::Ops), a member of the two instantiations of
# the growable array that hold CSessionArray's protected storage and flags,
# the indexes' positional descent, or a function of namespace volprofile outside volprofile::detail.
#
# Inputs: LIBRARY, NM.

if(NOT NM)
  set(NM nm)
endif()
execute_process(COMMAND ${NM} -DC --defined-only ${LIBRARY}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${err}")
endif()

string(REPLACE "\n" ";" lines "${out}")
set(unexpected)
set(seen_session FALSE)
set(seen_array FALSE)
set(seen_grow_array FALSE)
foreach(line IN LISTS lines)
  # "<address> <type> <demangled name>"
  if(NOT line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  if(name MATCHES "^CSession::")
    set(seen_session TRUE)
  elseif(name MATCHES "^CSessionArray::Ops::")
    list(APPEND unexpected "${name}")  # the class's private algorithms
  elseif(name MATCHES "^CSessionArray::")
    set(seen_array TRUE)
  elseif(name MATCHES "^(vtable|typeinfo|typeinfo name) for CSession(Array)?$")
  elseif(name MATCHES "^(vtable|typeinfo|typeinfo name) for volprofile::(format_error|prices_out_of_order)$")
  elseif(name MATCHES "^volprofile::detail::GrowArray<(CSession|int)>::"
         AND NOT name MATCHES "::(Growth|PrepareGrowth|Commit|Release)[(:]")
    # (the two-step growth and the release are the library's own)
    set(seen_grow_array TRUE)
  elseif(name MATCHES "^volprofile::detail::(IndexTreeBase::Descend|FetchAhead)[(]")
    # (the positional descent behind the inline readers of the two indexes,
    # and the fetching ahead of their iterators)
  elseif(name MATCHES "^volprofile::" AND NOT name MATCHES "^volprofile::detail::")
  else()
    list(APPEND unexpected "${name}")
  endif()
endforeach()

if(NOT seen_session OR NOT seen_array)
  message(FATAL_ERROR "the members of CSession and CSessionArray are not exported:\n${out}")
endif()
# A derived class sizes the protected arrays through these; the consumer
# headers do not instantiate them.
if(NOT seen_grow_array)
  message(FATAL_ERROR "the growable array's instantiations are not exported:\n${out}")
endif()
if(unexpected)
  list(JOIN unexpected "\n  " listing)
  message(FATAL_ERROR "internal symbols exported from ${LIBRARY}:\n  ${listing}")
endif()
message(STATUS "exports of ${LIBRARY}: only the public classes and functions")
