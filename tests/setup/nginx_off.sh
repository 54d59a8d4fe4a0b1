#!/usr/bin/env bash
# nginx is on this machine for the download benchmark, which starts an instance of its
# own on loopback: the package's own service, which would serve its default site on
# port 80 of every interface, is neither enabled (as a systemd unit or by SysV links)
# nor running, and the default site is not enabled. Read from the files, so it holds
# where systemd does not run as well. Exits 77 (skipped) without nginx.
set -uo pipefail
command -v nginx >/dev/null || { echo "nginx is not installed"; exit 77; }
faults=()
[ -e /etc/nginx/sites-enabled/default ] && faults+=("its default site is enabled: /etc/nginx/sites-enabled/default")
if [ "$(systemctl --root=/ is-enabled nginx.service 2>/dev/null)" = enabled ]; then
  faults+=("its systemd unit is enabled")
fi
for link in /etc/rc[2-5].d/S[0-9][0-9]nginx; do
  [ -e "$link" ] && faults+=("it starts with the system: $link")
done
# An nginx listening beyond loopback (process names show to root only).
beyond=$(ss -Hltnp 2>/dev/null | awk '$4 !~ /^(127\.|\[::1\]|\[::ffff:127\.)/' | grep '"nginx"')
[ -n "$beyond" ] && faults+=("it listens beyond loopback: $beyond")
[ "${#faults[@]}" -eq 0 ] && exit 0
printf 'nginx: %s\n' "${faults[@]}"
echo "(as root: update-rc.d nginx disable; rm /etc/nginx/sites-enabled/default; and stop it)"
exit 1
