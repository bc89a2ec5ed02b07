# Windows version resource and application manifest for the programs the
# suite ships. tirn_windows_resources(<target> DESCRIPTION <text>
# [PER_MONITOR_DPI] [COMMON_CONTROLS]) compiles a resource script into the
# executable with
#   - a version resource: product, company, file and product version (the
#     project's version), description, original file name;
#   - an application manifest: runs asInvoker, declares Windows 10/11
#     compatibility and long-path awareness; PER_MONITOR_DPI declares
#     per-monitor-v2 DPI awareness (so Windows never scales the window before
#     the program's first line runs), COMMON_CONTROLS binds Common Controls 6,
#     which SetWindowSubclass needs.
# The link leaves out the PE time stamp so that the same sources give the
# same executable. A no-op outside the Windows build.

include_guard(GLOBAL)

set(TIRN_PRODUCT_NAME "tirn companion suite")
set(TIRN_COMPANY_NAME "Tirn")
set(TIRN_RESOURCE_TEMPLATES ${CMAKE_CURRENT_LIST_DIR}/../windows)

if(WIN32)
  enable_language(RC)
endif()

function(tirn_windows_resources target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(R "PER_MONITOR_DPI;COMMON_CONTROLS" "DESCRIPTION" "" ${ARGN})
  if(NOT R_DESCRIPTION)
    message(FATAL_ERROR "tirn_windows_resources(${target}): DESCRIPTION is required")
  endif()
  get_target_property(_out ${target} OUTPUT_NAME)
  if(NOT _out)
    set(_out ${target})
  endif()

  # Values the templates read.
  set(TIRN_RES_NAME ${_out})
  set(TIRN_RES_DESCRIPTION ${R_DESCRIPTION})
  set(TIRN_RES_VERSION ${PROJECT_VERSION})
  set(TIRN_RES_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(TIRN_RES_WINDOWS_SETTINGS "")
  if(R_PER_MONITOR_DPI)
    string(APPEND TIRN_RES_WINDOWS_SETTINGS
      "      <dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>\n"
      "      <dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2</dpiAwareness>\n")
  endif()
  set(TIRN_RES_DEPENDENCIES "")
  if(R_COMMON_CONTROLS)
    string(APPEND TIRN_RES_DEPENDENCIES
      "  <dependency>\n"
      "    <dependentAssembly>\n"
      "      <assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\" processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>\n"
      "    </dependentAssembly>\n"
      "  </dependency>\n")
  endif()

  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
  configure_file(${TIRN_RESOURCE_TEMPLATES}/app.manifest.in ${_dir}/${_out}.manifest @ONLY)
  set(TIRN_RES_MANIFEST ${_dir}/${_out}.manifest)
  configure_file(${TIRN_RESOURCE_TEMPLATES}/version.rc.in ${_dir}/${_out}.rc @ONLY)
  target_sources(${target} PRIVATE ${_dir}/${_out}.rc)
  set_source_files_properties(${_dir}/${_out}.rc PROPERTIES OBJECT_DEPENDS ${_dir}/${_out}.manifest)
  target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp)
endfunction()
