# Velmora: `make test` builds and runs every suite; `make run` builds and starts the product.
# Both install what they need first (scripts/setup).
FLAVOUR ?= dev
BUILD_DIR := build/$(FLAVOUR)
JOBS ?= $(shell nproc)

.PHONY: setup web web-test web-server-test web-screens build test test-windows test-windows-flavour test-prod \
        package-windows run stack clean

setup:
	@scripts/setup

# The page's packages are installed again only when package-lock.json is newer than node_modules.
WEB_DEPS := web/node_modules/.package-lock.json

$(WEB_DEPS): web/package-lock.json
	cd web && npm ci
	@touch $@

# The page, built into dist/ for the given environment word.
web: setup $(WEB_DEPS)
	cd web && VELMORA_ENV=$(FLAVOUR) npm run build

web-test: $(WEB_DEPS)
	cd web && VELMORA_ENV=$(FLAVOUR) npm test

# The page's API client against the back-end that `make build` built.
web-server-test: $(WEB_DEPS)
	cd web && VELMORA_ENV=$(FLAVOUR) VELMORA_SERVER_BINARY=$(CURDIR)/$(BUILD_DIR)/server/velmora-server npm run test:server

# Every screen in its main states rendered at the window's opening and smallest sizes by WebKitGTK under Xvfb and
# by Debian's Chromium (the engine of the Windows host's WebView2), checked alike, into build/screenshots/.
web-screens: setup $(WEB_DEPS)
	cd web && VELMORA_ENV=$(FLAVOUR) npm run screenshots

build: setup web
	cmake --preset $(FLAVOUR)
	cmake --build --preset $(FLAVOUR) -j $(JOBS)

# Every suite of this flavour on Linux, its Windows build with the cases that depend on the flavour, then the
# shipped flavour (test-prod), whose Windows run takes the other Windows suites, which do not depend on it.
# With FLAVOUR=prod only test-prod runs.
ifeq ($(FLAVOUR),prod)
test: test-prod
else
test: build
	ctest --preset $(FLAVOUR) -j $(JOBS)
	@$(MAKE) --no-print-directory web-test
	@$(MAKE) --no-print-directory web-server-test
	@$(MAKE) --no-print-directory web-screens
	@$(MAKE) --no-print-directory test-windows-flavour
	@$(MAKE) --no-print-directory test-prod
endif

# The Windows x86-64 cross build with the desktop host VelmoraWin.exe (the page embedded, WebView2Loader.dll beside
# it; the WebView2 SDK comes from NuGet through dotnet on first use); its suites run under Wine (the first run makes
# the Wine prefixes in build/windows).
test-windows: setup web
	cmake --preset windows -DVELMORA_ENV=$(FLAVOUR)
	cmake --build --preset windows -j $(JOBS)
	ctest --preset windows -j $(JOBS)

# The Windows build of this flavour with the page that `make build` left in dist/: the program and the core's suite,
# of which only the cases whose outcome follows the flavour run (ctest label "flavour").
test-windows-flavour:
	cmake --preset windows -DVELMORA_ENV=$(FLAVOUR)
	cmake --build --preset windows -j $(JOBS) --target velmora_win velmora_native_tests
	ctest --preset windows -j $(JOBS) -L flavour

# The shipped flavour (prod, Release), with one build of its page for both programs: on Linux everything is built
# (the back-end ships too) and the native suites run (ctest label "native"; the others need the development
# flavour's local stack, or do not depend on the flavour);
# on Windows every suite and the shipped folder's test, whose program runs under Wine.
test-prod: setup
	@$(MAKE) --no-print-directory web FLAVOUR=prod
	cmake --preset prod
	cmake --build --preset prod -j $(JOBS)
	ctest --preset prod -j $(JOBS) -L native
	cmake --preset windows-prod
	cmake --build --preset windows-prod -j $(JOBS)
	ctest --preset windows-prod -j $(JOBS) -LE flavour

# The folder that an installer of the Windows program takes (scripts/package-windows): VelmoraWin.exe of the
# shipped flavour, stripped, and WebView2Loader.dll. The Xray sidecar for Windows and its geo data are not to be
# had here: XRAY=path/to/xray.exe and GEO=folder/with/geoip.dat+geosite.dat put them in their places.
PACKAGE_DIR := build/package-windows/Velmora

package-windows: setup
	@$(MAKE) --no-print-directory web FLAVOUR=prod
	cmake --preset windows-prod
	cmake --build --preset windows-prod -j $(JOBS) --target velmora_win
	scripts/package-windows build/windows-prod $(PACKAGE_DIR) $(if $(XRAY),--sidecar $(XRAY)) $(if $(GEO),--geo $(GEO))

# Starts the local service stack and the desktop app of this flavour, which trusts the stack's CA; Ctrl-C ends the
# app (which stops its sidecar and puts the proxy back) and then the stack.
run: build
	scripts/dev-stack --build-dir $(BUILD_DIR) -- $(BUILD_DIR)/native/VelmoraWin

# The local service stack alone (back-end, vless node, echo server) until Ctrl-C.
stack: build
	scripts/dev-stack --build-dir $(BUILD_DIR)

clean:
	rm -rf build dist
