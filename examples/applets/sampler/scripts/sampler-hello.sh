#!/bin/sh
# The sampler's project script: shows where it runs.
printf 'hello from %s\n' "$(basename "$PWD")"
