# Velmora: `make test` builds and runs every suite; `make run` builds and starts the product.
# Both install what they need first (scripts/setup).
FLAVOUR ?= dev
BUILD_DIR := build/$(FLAVOUR)
JOBS ?= $(shell nproc)

.PHONY: setup web web-test build test test-windows run clean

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

build: setup web
	cmake --preset $(FLAVOUR)
	cmake --build --preset $(FLAVOUR) -j $(JOBS)

test: build
	ctest --preset $(FLAVOUR) -j $(JOBS)
	@$(MAKE) --no-print-directory web-test

# The Windows x86-64 cross build; its suites run under Wine (the first run makes a Wine prefix in build/windows).
test-windows: setup
	cmake --preset windows -DVELMORA_ENV=$(FLAVOUR)
	cmake --build --preset windows -j $(JOBS)
	ctest --preset windows -j $(JOBS)

# Starts the desktop app of this flavour; until the local back-end is part of it, the page shows its signed-out state.
run: build
	$(BUILD_DIR)/native/VelmoraWin

clean:
	rm -rf build dist
