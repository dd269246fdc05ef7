#!/usr/bin/env bash
# Publishes one version to several origin servers that players reach through one address (a
# load balancer or a CDN), in the order that keeps every player's record true:
#
#   1. stage:    mossgate-publish into a staging web root (package, signature, version files);
#   2. packages: on every origin, the signatures, the index and then the package, each copied
#                under a temporary name with its modification time kept and renamed into place
#                (an origin's extra signature that the staging root no longer has is deleted),
#                and so each bootstrapper the staging root serves (mossgate/bootstrapper/**);
#   3. versions: only when every origin has the new package and bootstrappers, the version
#                files, the same way.
#
# nginx (like most static servers) derives ETag and Last-Modified from the file's modification
# time and size: copies that keep the staging file's time look the same on every origin, so a
# player may probe one origin and download from another.
#
#   publish-origins.sh rollout [publish options] <app-folder|package|program> <version> <staging-root> <origin-root>...
#   publish-origins.sh stage   [publish options] <app-folder|package|program> <version> <staging-root>
#   publish-origins.sh packages <staging-root> <origin-root>
#   publish-origins.sh versions <staging-root> <origin-root>
#
# [publish options]: --signature <package.minisig> --public-key <minisign.pub|key> (repeated for
# one signature per key), --expect-key-id <id>, --force, --unsigned, --bootstrapper (a built
# bootstrapper instead of a package), passed to mossgate-publish. MOSSGATE_PUBLISH names the publisher (default: the default build's).
# Origin roots are folders (mounted or synced); the same three steps apply to any upload tool.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
PUBLISH=${MOSSGATE_PUBLISH:-$here/../build/default/tools/publish/mossgate-publish}

# The names mossgate-publish serves the signatures of further keys under: mg-app.zip.<KEYID>.minisig.
EXTRA_SIGNATURES=mg-app.zip.$(printf '[0-9A-F]%.0s' {1..16}).minisig

die() {
  echo "publish-origins.sh: $*" >&2
  exit 1
}

usage() {
  sed -n '17,20s/^#   /usage: /p' "$0" >&2
  exit 2
}

# Copies <from> to <to> through a temporary name beside <to>, keeping its modification time;
# the rename makes the new file appear whole.
place() {
  local from=$1 to=$2 temp
  temp="$(dirname "$to")/.$(basename "$to").$$.tmp"
  cp --preserve=timestamps -- "$from" "$temp" || {
    rm -f -- "$temp"
    die "cannot copy $from"
  }
  chmod a+r -- "$temp"
  mv -f -- "$temp" "$to"
}

stage() {
  (($# >= 3)) || usage
  [[ -x $PUBLISH ]] || die "publisher $PUBLISH not found (build it or set MOSSGATE_PUBLISH)"
  "$PUBLISH" "$@"
}

packages() {
  (($# == 2)) || usage
  local from=$1/mossgate to=$2/mossgate extra
  [[ -f $from/mg-app.zip ]] || die "$from/mg-app.zip missing: stage first"
  mkdir -p -- "$to"
  if [[ -f $from/mg-app.zip.minisig ]]; then
    place "$from/mg-app.zip.minisig" "$to/mg-app.zip.minisig"
  else
    rm -f -- "$to/mg-app.zip.minisig"  # a stale signature would refuse the unsigned package
  fi
  for extra in "$from"/$EXTRA_SIGNATURES; do
    if [[ -f $extra ]]; then place "$extra" "$to/${extra##*/}"; fi
  done
  # One by a key no longer used would be served beside a package it does not match.
  for extra in "$to"/$EXTRA_SIGNATURES; do
    if [[ ! -f $from/${extra##*/} ]]; then rm -f -- "$extra"; fi
  done
  # The index before the package it names, like the signatures.
  if [[ -f $from/mg-app.zip.index ]]; then
    place "$from/mg-app.zip.index" "$to/mg-app.zip.index"
  else
    rm -f -- "$to/mg-app.zip.index"  # one of an older package only costs a whole download
  fi
  place "$from/mg-app.zip" "$to/mg-app.zip"
  bootstrappers "$from" "$to"
}

# Each platform's bootstrapper the same way: its signatures first, one the staging root no
# longer has deleted, then the program.
bootstrappers() {
  local from=$1 to=$2 platform file
  for platform in "$from"/bootstrapper/*/; do
    [[ -d $platform ]] || continue
    platform=${platform%/}
    platform=${platform##*/}
    mkdir -p -- "$to/bootstrapper/$platform"
    for file in "$from/bootstrapper/$platform"/*.minisig; do
      if [[ -f $file ]]; then place "$file" "$to/bootstrapper/$platform/${file##*/}"; fi
    done
    for file in "$to/bootstrapper/$platform"/*.minisig; do
      if [[ -f $file && ! -f $from/bootstrapper/$platform/${file##*/} ]]; then rm -f -- "$file"; fi
    done
    for file in "$from/bootstrapper/$platform"/*; do
      if [[ -f $file && $file != *.minisig ]]; then place "$file" "$to/bootstrapper/$platform/${file##*/}"; fi
    done
  done
}

# Whether <to> serves every bootstrapper program <from> does, byte for byte.
serves_staged_bootstrappers() {
  local from=$1 to=$2 file
  for file in "$from"/bootstrapper/*/*; do
    [[ -f $file && $file != *.minisig ]] || continue
    cmp -s -- "$file" "$to/${file#"$from"/}" || return 1
  done
}

versions() {
  (($# == 2)) || usage
  local from=$1/mossgate to=$2/mossgate name
  for name in app-version launcher-version; do
    [[ -f $from/$name ]] || die "$from/$name missing: stage first"
  done
  [[ -f $to/mg-app.zip ]] && cmp -s -- "$from/mg-app.zip" "$to/mg-app.zip" ||
    die "$to does not serve the staged package yet: copy the packages first"
  serves_staged_bootstrappers "$from" "$to" ||
    die "$to does not serve the staged bootstrappers yet: copy the packages first"
  for name in app-version launcher-version; do
    place "$from/$name" "$to/$name"
  done
}

rollout() {
  local options=() origin
  while (($# > 0)) && [[ $1 == --* ]]; do
    case $1 in
      --force | --unsigned | --bootstrapper)
        options+=("$1")
        shift
        ;;
      *)
        (($# >= 2)) || usage
        options+=("$1" "$2")
        shift 2
        ;;
    esac
  done
  (($# >= 4)) || usage
  local source=$1 version=$2 staging=$3
  shift 3
  stage "${options[@]}" "$source" "$version" "$staging"
  for origin in "$@"; do packages "$staging" "$origin"; done
  for origin in "$@"; do versions "$staging" "$origin"; done
  echo "published version \"$version\" to $# origin(s)"
}

(($# >= 1)) || usage
command=$1
shift
case $command in
  rollout) rollout "$@" ;;
  stage) stage "$@" ;;
  packages) packages "$@" ;;
  versions) versions "$@" ;;
  *) usage ;;
esac
