#!/usr/bin/env bash
# Prints where the mozjpeg build lives: $MINKPIX_MOZJPEG when set, else a per-user cache directory.
echo "${MINKPIX_MOZJPEG:-${XDG_CACHE_HOME:-$HOME/.cache}/minkpix/mozjpeg-3.2}"
