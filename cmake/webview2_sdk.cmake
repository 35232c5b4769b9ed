# Microsoft's WebView2 SDK (NuGet package Microsoft.Web.WebView2, pinned), fetched once by `dotnet restore` of a
# project file that only downloads it, into build/webview2-sdk/ (shared by every build folder). Nothing of it is
# in the repository. Sets VELMORA_WEBVIEW2_INCLUDE (build/native/include) and VELMORA_WEBVIEW2_LOADER
# (build/native/x64/WebView2Loader.dll), or leaves both empty and warns with the client's own error.
set(VELMORA_WEBVIEW2_VERSION 1.0.2903.40)

function(velmora_fetch_webview2_sdk)
  set(root ${PROJECT_SOURCE_DIR}/build/webview2-sdk)
  set(package ${root}/packages/microsoft.web.webview2/${VELMORA_WEBVIEW2_VERSION})
  set(include ${package}/build/native/include)
  set(loader ${package}/build/native/x64/WebView2Loader.dll)
  if(NOT EXISTS ${include}/WebView2.h OR NOT EXISTS ${loader})
    find_program(VELMORA_DOTNET dotnet)
    if(NOT VELMORA_DOTNET)
      message(WARNING "dotnet is not on PATH: the WebView2 SDK cannot be fetched, VelmoraWin.exe is not built")
      return()
    endif()
    configure_file(${PROJECT_SOURCE_DIR}/cmake/webview2-sdk/webview2-sdk.csproj ${root}/webview2-sdk.csproj @ONLY)
    message(STATUS "Fetching the WebView2 SDK ${VELMORA_WEBVIEW2_VERSION} (NuGet) into ${root}")
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
              ${VELMORA_DOTNET} restore ${root}/webview2-sdk.csproj --packages ${root}/packages
      RESULT_VARIABLE status
      OUTPUT_VARIABLE output
      ERROR_VARIABLE output)
    if(NOT status EQUAL 0 OR NOT EXISTS ${include}/WebView2.h OR NOT EXISTS ${loader})
      message(WARNING "The WebView2 SDK could not be fetched, VelmoraWin.exe is not built:\n${output}")
      return()
    endif()
  endif()
  set(VELMORA_WEBVIEW2_INCLUDE ${include} PARENT_SCOPE)
  set(VELMORA_WEBVIEW2_LOADER ${loader} PARENT_SCOPE)
endfunction()
