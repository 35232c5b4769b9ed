# Velmora: `make test` builds and runs every suite; `make run` builds and starts the product.
# Both install what they need first (scripts/setup).
FLAVOUR ?= dev
BUILD_DIR := build/$(FLAVOUR)
JOBS ?= $(shell nproc)

.PHONY: setup web web-test web-server-test web-screens build test test-windows run stack clean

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

test: build
	ctest --preset $(FLAVOUR) -j $(JOBS)
	@$(MAKE) --no-print-directory web-test
	@$(MAKE) --no-print-directory web-server-test
	@$(MAKE) --no-print-directory web-screens
	@$(MAKE) --no-print-directory test-windows

# The Windows x86-64 cross build with the desktop host VelmoraWin.exe (the page embedded, WebView2Loader.dll beside
# it; the WebView2 SDK comes from NuGet through dotnet on first use); its suites run under Wine (the first run makes
# the Wine prefixes in build/windows).
test-windows: setup web
	cmake --preset windows -DVELMORA_ENV=$(FLAVOUR)
	cmake --build --preset windows -j $(JOBS)
	ctest --preset windows -j $(JOBS)

# Starts the local service stack and the desktop app of this flavour, which trusts the stack's CA; Ctrl-C ends the
# app (which stops its sidecar and puts the proxy back) and then the stack.
run: build
	scripts/dev-stack --build-dir $(BUILD_DIR) -- $(BUILD_DIR)/native/VelmoraWin

# The local service stack alone (back-end, vless node, echo server) until Ctrl-C.
stack: build
	scripts/dev-stack --build-dir $(BUILD_DIR)

clean:
	rm -rf build dist
