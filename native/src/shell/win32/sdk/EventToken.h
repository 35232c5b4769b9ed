// WebView2.h names the Windows SDK's header with capitals; mingw-w64 ships it in lower case.
#include <eventtoken.h>
