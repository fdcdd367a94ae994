# Regenerates the collation tables into OUT and compares them byte for byte with the committed ones.
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${PYTHON} ${SOURCE}/tools/collation/gen_collation.py
                        --out-data ${OUT} --out-source ${OUT}/CollationBlobData.cpp
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "generator failed")
endif()
file(GLOB blobs RELATIVE ${OUT} ${OUT}/*.coll)
list(LENGTH blobs n)
if(NOT n EQUAL 14)
  message(FATAL_ERROR "expected 14 blobs, got ${n}")
endif()
foreach(f ${blobs})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${f} ${SOURCE}/data/collation/${f}
                  RESULT_VARIABLE diff)
  if(NOT diff EQUAL 0)
    message(FATAL_ERROR "${f} differs from the committed table")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/CollationBlobData.cpp
                        ${SOURCE}/src/collate/CollationBlobData.cpp RESULT_VARIABLE diff)
if(NOT diff EQUAL 0)
  message(FATAL_ERROR "CollationBlobData.cpp differs from the committed source")
endif()
