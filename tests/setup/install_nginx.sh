#!/usr/bin/env bash
# What scripts/install-nginx (run by scripts/bootstrap) does, in throw-away roots with
# stand-ins for the package tools, so that neither this machine's own nginx nor its
# absence decides the outcome. The stand-in apt-get lays nginx down as Debian's package
# does (default site enabled, systemd unit and SysV links enabled) and starts its
# service unless the root's policy-rc.d forbids it; the stand-in update-rc.d disables it,
# or in one case does nothing.
#
#   install_nginx.sh SCRIPT WORKDIR
set -uo pipefail
script=$(realpath "$1")
work=$2
rm -rf "$work"
mkdir -p "$work/bin"
bin=$work/bin

cat >"$bin/dpkg-query" <<'EOF'
#!/bin/sh
[ -e "$FAKE_ROOT/var/lib/fake-dpkg/nginx" ] || exit 1
printf 'install ok installed'
EOF
cat >"$bin/apt-get" <<'EOF'
#!/bin/sh
case " $* " in
  *" install "*" nginx "* | *" install nginx "*) echo "apt-get install nginx" >>"$FAKE_LOG" ;;
  *) echo "apt-get $*" >>"$FAKE_LOG"; exit 100 ;;
esac
r=$FAKE_ROOT
mkdir -p "$r/etc/nginx/sites-available" "$r/etc/nginx/sites-enabled" "$r/lib/systemd/system" \
  "$r/etc/systemd/system/multi-user.target.wants" "$r/etc/init.d" "$r/var/lib/fake-dpkg"
echo 'server { listen 80 default_server; }' >"$r/etc/nginx/sites-available/default"
ln -sf ../sites-available/default "$r/etc/nginx/sites-enabled/default"
printf '[Service]\nExecStart=/usr/sbin/nginx\n[Install]\nWantedBy=multi-user.target\n' >"$r/lib/systemd/system/nginx.service"
ln -sf /lib/systemd/system/nginx.service "$r/etc/systemd/system/multi-user.target.wants/nginx.service"
touch "$r/etc/init.d/nginx"
for n in 2 3 4 5; do mkdir -p "$r/etc/rc$n.d"; ln -sf ../init.d/nginx "$r/etc/rc$n.d/S01nginx"; done
touch "$r/var/lib/fake-dpkg/nginx"
# The package's postinst starts the service through invoke-rc.d, which asks the policy.
answer=0
[ -x "$r/usr/sbin/policy-rc.d" ] && { "$r/usr/sbin/policy-rc.d" nginx start; answer=$?; }
if [ "$answer" -eq 101 ]; then echo "start forbidden" >>"$FAKE_LOG"; else echo "started" >>"$FAKE_LOG"; fi
EOF
cat >"$bin/update-rc.d" <<'EOF'
#!/bin/sh
echo "update-rc.d $*" >>"$FAKE_LOG"
[ "${FAKE_UPDATE_RC:-}" = ignores ] && exit 0
r=$FAKE_ROOT
for link in "$r"/etc/rc[2-5].d/S[0-9][0-9]nginx; do
  [ -L "$link" ] && mv "$link" "$(dirname "$link")/K01nginx"
done
rm -f "$r/etc/systemd/system/multi-user.target.wants/nginx.service"
EOF
chmod 755 "$bin"/*

# Every name in a root with its kind, its link target and, for files, its bytes.
tree_of() {
  (cd "$1" && find . -printf '%p %y %l\n' | sort && find . -type f -exec sha256sum {} + | sort)
}

policy_of_its_own() { mkdir -p "$1/usr/sbin"; printf '#!/bin/sh\n# the machine'"'"'s own\nexit 101\n' >"$1/usr/sbin/policy-rc.d"; chmod 755 "$1/usr/sbin/policy-rc.d"; }
nginx_of_its_own() { FAKE_ROOT=$1 FAKE_LOG=/dev/null "$bin/apt-get" install nginx || { echo "the stand-in apt-get failed"; exit 1; }; }

# name | what the root holds before | update-rc.d | exit status | the tools' log | what stderr holds
cases=(
  "a machine without nginx|nothing|disables|0|apt-get install nginx;start forbidden;update-rc.d nginx disable|"
  "a machine with a service policy of its own|policy|disables|0|apt-get install nginx;start forbidden;update-rc.d nginx disable|"
  "package tools that leave the service enabled|nothing|ignores|1|apt-get install nginx;start forbidden;update-rc.d nginx disable|its systemd unit is enabled"
  "a machine whose own nginx serves its default site|nginx|disables|0||"
)

failures=0
fail() { echo "$name: $*"; failures=$((failures + 1)); }
for c in "${cases[@]}"; do
  IFS='|' read -r name before update want_status want_log want_err <<<"$c"
  root=$work/root-${name// /-}
  log=$work/log-${name// /-}
  mkdir -p "$root"
  : >"$log"
  case $before in
    policy) policy_of_its_own "$root" ;;
    nginx) nginx_of_its_own "$root" ;;
  esac
  policy_before=$(cat "$root/usr/sbin/policy-rc.d" 2>/dev/null || true)
  tree_before=$(tree_of "$root")

  err=$(PATH="$bin:$PATH" FAKE_ROOT=$root FAKE_LOG=$log FAKE_UPDATE_RC=$update bash "$script" "$root" 2>&1 >/dev/null)
  status=$?

  [ "$status" -eq "$want_status" ] || fail "exit status $status, not $want_status: $err"
  got_log=$(paste -sd ';' "$log")
  [ "$got_log" = "$want_log" ] || fail "the package tools were run as '$got_log', not '$want_log'"
  if [ -n "$want_err" ]; then
    [[ $err == *"$want_err"* ]] || fail "stderr does not say '$want_err': $err"
  fi
  [ "$(cat "$root/usr/sbin/policy-rc.d" 2>/dev/null || true)" = "$policy_before" ] ||
    fail "the service policy is not as it was before"
  if [ "$before" = nginx ]; then
    [ "$(tree_of "$root")" = "$tree_before" ] || fail "the machine's own nginx was changed"
    continue
  fi
  [ "$status" -ne 0 ] && continue
  [ -e "$root/etc/nginx/sites-enabled/default" ] && fail "the default site is enabled"
  [ "$(systemctl --root="$root" is-enabled nginx.service 2>/dev/null)" = enabled ] && fail "the systemd unit is enabled"
  for link in "$root"/etc/rc[2-5].d/S[0-9][0-9]nginx; do [ -e "$link" ] && fail "it starts with the system: $link"; done
done
[ "$failures" -eq 0 ] || exit 1
rm -rf "$work"
echo "ok: ${#cases[@]} cases"
