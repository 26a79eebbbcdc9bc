# The update demo of demo.sh (--update). Meant to be sourced after BUILD_DIR and DEMO_BIN are set.
#
# It assembles a second installation, $BUILD_DIR/update-demo, from the demo installation and
# prepares everything an offline update needs, all inside the build tree:
#   keys/      a demo key pair made on first use (never leaves the build tree)
#   bin/       the launcher, runtime and configuration; config/update.pub is the demo public key
#   USER/      the installed demo project at 1.0.0
#   volume/    the offline update folder VantrelrUpdate/: the signed manifest, the demo project
#              1.1.0 as a zip and a stand-in runtime installer; found through VANTREL_UPDATE_ROOTS
#   data/      the per-user data folder, new on every run (a new user)

UPDATE_ROOT="$BUILD_DIR/update-demo"
UPDATE_BIN="$UPDATE_ROOT/bin"
UPDATE_FOLDER="$UPDATE_ROOT/volume/VantrelrUpdate"

# write_demo_project FOLDER VERSION NOTE
write_demo_project() {
    mkdir -p "$1"
    cat > "$1/demo.yslib" <<EOF
{
  "schemaVersion": 1,
  "project": {"name": "demo", "displayName": "Demo line", "createdAt": "2024-05-01T08:00:00", "version": "$2"},
  "scripts": [{"id": "main", "path": "main.ys", "role": "main"}],
  "tasks": {"main": {"entryScriptId": "main"}}
}
EOF
    printf '// %s\n' "$3" > "$1/main.ys"
}

prepare_update_demo() {
    local tool="$BUILD_DIR/bin/vantrel-tool"
    rm -rf "$UPDATE_BIN" "$UPDATE_ROOT/USER" "$UPDATE_ROOT/volume" "$UPDATE_ROOT/data" "$UPDATE_ROOT/package" \
        "$UPDATE_ROOT/installer-ran.txt"
    mkdir -p "$UPDATE_ROOT/keys" "$UPDATE_FOLDER"

    local private="$UPDATE_ROOT/keys/update-private.pem" public="$UPDATE_ROOT/keys/update.pub"
    if [ ! -f "$private" ] || [ ! -f "$public" ]; then
        (umask 077 && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$private" 2>/dev/null)
        openssl pkey -in "$private" -pubout -out "$public"
    fi

    cp -a "$DEMO_BIN" "$UPDATE_BIN"
    rm -f "$UPDATE_BIN/runtime-received.txt"
    # The build folder is this copy's installation root as well, so it reads bin/config.
    cp "$public" "$UPDATE_BIN/config/update.pub"
    cat > "$UPDATE_BIN/config/release_version.json" <<'EOF'
{"launcherPackageVersion": "1.0.0", "runtimePackageVersion": "1.0.0", "editorPackageVersion": "1.0.0"}
EOF

    local projects="$UPDATE_ROOT/USER/projects"
    write_demo_project "$projects/demo" 1.0.0 "installed demo line, version 1.0.0"
    mkdir -p "$projects/demo/logs"
    echo "earlier run" > "$projects/demo/logs/run.log"
    touch "$projects/.demo_seed_done"

    # The newer package brings a model, which the runtime must load again after the update.
    local package="$UPDATE_ROOT/package"
    write_demo_project "$package" 1.1.0 "updated demo line, version 1.1.0"
    mkdir -p "$package/models"
    head -c 32M /dev/urandom > "$package/models/inspection.model"
    (cd "$package" && cmake -E tar cf "$UPDATE_FOLDER/demo-1.1.0.zip" --format=zip demo.yslib main.ys models)

    local installer="$UPDATE_FOLDER/VantrelRuntime_Setup_1.1.0.exe"
    cat > "$installer" <<EOF
#!/bin/sh
# Stand-in for the runtime installer: it records that it ran and, as a real installer does,
# the version it installed in the release configuration.
date '+%F %T runtime installer 1.1.0 ran' >> "$UPDATE_ROOT/installer-ran.txt"
sed -i 's/"runtimePackageVersion": "1.0.0"/"runtimePackageVersion": "1.1.0"/' "$UPDATE_BIN/config/release_version.json"
EOF
    chmod +x "$installer"

    local zip_sha installer_sha
    zip_sha=$(sha256sum "$UPDATE_FOLDER/demo-1.1.0.zip" | cut -d' ' -f1)
    installer_sha=$(sha256sum "$installer" | cut -d' ' -f1)
    cat > "$UPDATE_ROOT/manifest-unsigned.json" <<EOF
{
  "schemaVersion": 1,
  "publishedAt": "2024-06-01",
  "runtime": {"version": "1.1.0", "setupUrl": "VantrelRuntime_Setup_1.1.0.exe", "setupSha256": "$installer_sha"},
  "projects": [{"name": "demo", "version": "1.1.0", "zipUrl": "demo-1.1.0.zip", "zipSha256": "$zip_sha"}]
}
EOF
    "$tool" sign-manifest --key "$private" "$UPDATE_ROOT/manifest-unsigned.json" "$UPDATE_FOLDER/manifest.json" >/dev/null
    "$tool" verify-manifest --key "$UPDATE_BIN/config/update.pub" "$UPDATE_FOLDER/manifest.json" >/dev/null

    echo "Update demo installation: $UPDATE_ROOT (offline update folder: $UPDATE_FOLDER)"
}

use_update_demo() {
    export XDG_DATA_HOME="$UPDATE_ROOT/data"
    export VANTREL_UPDATE_ROOTS="$UPDATE_ROOT/volume"
    LOG="$XDG_DATA_HOME/Vantrel/launcher.log"
    SHOTS="$BUILD_DIR/screenshots/update"
}

# Under Xvfb the demo driver plays the operator and saves the screenshots, once for every language
# and scale: VANTREL_DEMO_LANGUAGE (en, zh_CN, or both: the default) and VANTREL_DEMO_SCALES
# (QT_SCALE_FACTOR values, default "1 1.5 2"). Each run starts from a fresh installation and user,
# and its pictures go to build/screenshots/update/LANGUAGE-SCALEx/.
run_update_headless_all() {
    local languages="${VANTREL_DEMO_LANGUAGE:-en zh_CN}" scales="${VANTREL_DEMO_SCALES:-1 1.5 2}"
    local language scale
    for language in $languages; do
        for scale in $scales; do
            echo "== update demo: $language at ${scale}x =="
            prepare_update_demo >/dev/null
            use_update_demo
            SHOTS="$BUILD_DIR/screenshots/update/$language-${scale}x"
            VANTREL_DEMO_RUN_LANGUAGE="$language" QT_SCALE_FACTOR="$scale" run_update_headless
        done
    done
    echo "All screenshots:"
    find "$BUILD_DIR/screenshots/update" -name '*.png' | sort | sed 's/^/  /'
}

run_update_headless() {
    mkdir -p "$SHOTS"
    rm -f "$SHOTS"/*.png
    local toggle=0
    [ "${VANTREL_DEMO_RUN_LANGUAGE:-en}" = "zh_CN" ] && toggle=1
    QT_PLUGIN_PATH="$BUILD_DIR/demo-driver${QT_PLUGIN_PATH:+:$QT_PLUGIN_PATH}" \
        QT_QPA_GENERIC_PLUGINS=vantreldemodriver VANTREL_DEMO_SHOTS="$SHOTS" VANTREL_DEMO_TOGGLE_LANGUAGE="$toggle" \
        timeout 90 "$UPDATE_BIN/Vantrelr" || true

    echo "Screenshots in $SHOTS:"
    ls -1 "$SHOTS"/*.png 2>/dev/null || echo "  (none)"
    echo "Launcher log ($LOG):"
    [ -f "$LOG" ] && sed 's/^/  /' "$LOG"
    echo "Installed project now: $(grep -o '"version": *"[^"]*"' "$UPDATE_ROOT/USER/projects/demo/demo.yslib" | head -n 1)"
    [ -f "$UPDATE_ROOT/installer-ran.txt" ] && sed 's/^/  /' "$UPDATE_ROOT/installer-ran.txt"
    if [ -f "$UPDATE_BIN/runtime-received.txt" ]; then
        echo "The demo runtime received:"
        sed 's/^/  /' "$UPDATE_BIN/runtime-received.txt"
    fi
}
