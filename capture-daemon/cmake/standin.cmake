# Stand-in "hardware" H.264 encoders, built only for tests (see
# tests/standin/standin.c). Each set is its own plugin in its own folder:
#   hw      nvd3d11h264enc (a working encoder) + tirnstandintuning
#   softmf  mfh264enc without "Hardware" in its klass
#   hang    qsvh264enc whose READY change blocks for 8 s
#   noopen  amfh264enc whose READY change fails
#
# A test that wants them:
#   tirncap_standin_env(env <test-name> hw [hang ...])
#   tirn_add_test(NAME <test-name> ... ENVIRONMENT ${env})
#   add_dependencies(<test-name> tirncap_standin)
# The environment puts the sets' folders on GST_PLUGIN_PATH and gives the
# test a registry file of its own (GST_REGISTRY), so the stand-ins never
# leak into the default registry or into other tests. For a child process
# started by a test, pass the same two variables on.
set(TIRNCAP_STANDIN_SETS hw softmf hang noopen)
set(TIRNCAP_STANDIN_ROOT ${CMAKE_CURRENT_BINARY_DIR}/standin CACHE INTERNAL
    "Folder holding one folder per stand-in encoder plugin set")

add_custom_target(tirncap_standin)
foreach(set IN LISTS TIRNCAP_STANDIN_SETS)
  add_library(tirnstandin_${set} MODULE tests/standin/standin.c)
  target_compile_definitions(tirnstandin_${set} PRIVATE
    TIRN_STANDIN_NAME=tirnstandin_${set} TIRN_STANDIN_SET_${set}=1)
  target_link_libraries(tirnstandin_${set} PRIVATE PkgConfig::GST)
  set_target_properties(tirnstandin_${set} PROPERTIES
    OUTPUT_NAME gsttirnstandin_${set}
    LIBRARY_OUTPUT_DIRECTORY ${TIRNCAP_STANDIN_ROOT}/${set})
  add_dependencies(tirncap_standin tirnstandin_${set})
endforeach()

# tirncap_standin_env(<out-var> <test-name> <set>...)
function(tirncap_standin_env out_var test_name)
  set(dirs "")
  foreach(set IN LISTS ARGN)
    if(NOT set IN_LIST TIRNCAP_STANDIN_SETS)
      message(FATAL_ERROR "unknown stand-in encoder set '${set}'")
    endif()
    list(APPEND dirs ${TIRNCAP_STANDIN_ROOT}/${set})
  endforeach()
  list(JOIN dirs ":" path)
  set(${out_var}
      "GST_PLUGIN_PATH=${path}"
      "GST_REGISTRY=${TIRNCAP_STANDIN_ROOT}/registry-${test_name}.bin"
      PARENT_SCOPE)
endfunction()
