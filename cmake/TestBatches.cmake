# A test program's files are compiled in batches: one compile includes several of them. Each test
# file parses the same heavy headers (GoogleTest, nlohmann/json, Qt, Asio) and emits the same
# template code again; a batch does that once for all its files, which cut a test folder's compile
# time to a fraction on a two-core machine building from an empty cache. Files in a batch share
# one translation unit, so helpers in their anonymous namespaces need names of their own within
# the folder.
#
# A batch names its files relative to the checkout (found through the checkout's include folder),
# never by absolute path, so that a clone at another path takes the batches from the compiler
# cache too.
set(orvane_test_batch_size 8)

# Sets `out` to the sources that `target` compiles in place of `sources`: batch files written to
# the build folder, plus the sources that stay apart (those that include the code Qt's moc writes
# for them stay compiled on their own, as AUTOMOC expects). The batched files stay in the target as
# sources that are not compiled, so that AUTOMOC still finds their headers.
function(orvane_test_batches target sources out)
  set(batched)
  set(apart)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} moc_includes REGEX "#include \".*\\.moc\"")
    if(moc_includes)
      list(APPEND apart ${source})
    else()
      list(APPEND batched ${source})
    endif()
  endforeach()
  list(SORT batched)
  list(LENGTH batched count)
  if(count LESS 2)
    set(${out} ${sources} PARENT_SCOPE)
    return()
  endif()
  set_source_files_properties(${batched} PROPERTIES HEADER_FILE_ONLY ON)
  # Batches of about equal size, none larger than orvane_test_batch_size.
  math(EXPR batches "(${count} + ${orvane_test_batch_size} - 1) / ${orvane_test_batch_size}")
  set(batch_files)
  math(EXPR last "${batches} - 1")
  foreach(batch RANGE ${last})
    math(EXPR first "${batch} * ${count} / ${batches}")
    math(EXPR end "(${batch} + 1) * ${count} / ${batches}")
    math(EXPR length "${end} - ${first}")
    list(SUBLIST batched ${first} ${length} members)
    set(content "// Generated: a batch of ${target}'s test files, compiled as one.\n")
    foreach(member IN LISTS members)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${member})
      string(APPEND content "#include \"${relative}\"\n")
    endforeach()
    set(batch_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_batches/batch${batch}.cpp)
    # Rewritten only when its content changes, so that configuring again rebuilds nothing.
    file(CONFIGURE OUTPUT ${batch_file} CONTENT "${content}")
    list(APPEND batch_files ${batch_file})
  endforeach()
  # GCC warns when a class of a file's anonymous namespace is the base of one outside it (as a
  # fixture is of its TEST_F tests) unless the file is the one compiled, since in a header that
  # would be a fault; a batch's files are each included once, into the batch alone.
  set_source_files_properties(${batch_files} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
  set(${out} ${batch_files} ${apart} ${batched} PARENT_SCOPE)
endfunction()
