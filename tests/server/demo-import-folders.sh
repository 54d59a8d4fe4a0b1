#!/usr/bin/env bash
# Lays two "already installed" games into a library folder (the default one of a demo home), so
# that the import drawer has something to find: Tinker Tactics with a save in its own
# folder, and Orchard Keeper under a folder name of its own making. Their names match
# demo catalogue titles. Existing files are left as they are.
set -euo pipefail
library=${1:?usage: demo-import-folders.sh LIBRARY-FOLDER}
stub() { [ -e "$1" ] || { mkdir -p "$(dirname "$1")"; printf 'MZ quellmoor demo program\n' >"$1"; }; }
stub "$library/Tinker Tactics/TinkerTactics.exe"
stub "$library/Tinker Tactics/tools/ConfigTool.exe"
[ -e "$library/Tinker Tactics/Saves/slot1.sav" ] || { mkdir -p "$library/Tinker Tactics/Saves"; printf 'gears=41\nlevel=7\n' >"$library/Tinker Tactics/Saves/slot1.sav"; }
stub "$library/orchard_keeper/OrchardKeeper.exe"
