# Fails unless LIBRARY's dynamic symbol table defines exactly the 22 API functions.
set(expected
  CloseAllZarvelDevices CloseZarvelEncoder CompressAudioFrame CompressVideoFrame
  GetDLLVersionNumberEx GetVBVStatus GetZarvelParamsEx InsertIPicture OpenZarvelEncoder
  OpenZarvelEncoderEx SetAudioErrorCB SetAverageBitRate SetCompressionSpeed SetInputFrameCallback
  SetQuantScale SetSceneChangedCallback SetVideoErrorCB SetZarvelEncoderPath ValidateAudioParams
  ValidateVideoParams ZarvelCreateContext ZarvelDeleteContext)
execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [^\n]+" lines "${table}")
set(found)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" name "${line}")
  list(APPEND found ${name})
endforeach()
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exports differ:\n  found:    ${found}\n  expected: ${expected}")
endif()
message(STATUS "22 exports")
