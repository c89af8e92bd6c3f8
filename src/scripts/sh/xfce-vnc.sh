#!/usr/bin/env bash
# XFCE desktop served by TightVNC on display :1 (port 5901).
#
# The VNC password comes base64-encoded in VNC_PASSWORD_B64; the program sets
# the line below when the preset is taken for a new box. To try the script by
# hand, export VNC_PASSWORD_B64 instead. TARGET_ROOT (empty on a real machine)
# prefixes every file the script reads or writes, so it can run in a scratch
# directory.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

VNC_PASSWORD_B64="${VNC_PASSWORD_B64:-}"
root="${TARGET_ROOT:-}"

if [[ -z "${VNC_PASSWORD_B64}" ]]; then
  echo "[skerrymoor] No VNC password was given; set one in the program and rent again" >&2
  exit 1
fi

echo "[skerrymoor] Installing XFCE desktop and VNC server..."
apt-get update -y
apt-get install -y xfce4 xfce4-goodies tightvncserver dbus-x11

passwd_file="${root}/etc/passwd"
user=""
for candidate in azureuser ubuntu admin gce-user; do
  if awk -F: -v u="${candidate}" '$1 == u { found = 1 } END { exit !found }' "${passwd_file}"; then
    user="${candidate}"
    break
  fi
done
if [[ -z "${user}" ]]; then
  user="$(awk -F: '$3 >= 1000 && $3 <= 65533 && $6 ~ /^\/home\// { print $1; exit }' "${passwd_file}")"
fi
if [[ -z "${user}" ]]; then
  echo "[skerrymoor] No standard user found, setting up the desktop for root"
  user=root
fi
echo "[skerrymoor] Setting up VNC for user: ${user}"

entry="$(awk -F: -v u="${user}" '$1 == u { print; exit }' "${passwd_file}")"
uid="$(cut -d: -f3 <<< "${entry}")"
gid="$(cut -d: -f4 <<< "${entry}")"
home="$(cut -d: -f6 <<< "${entry}")"
group="$(awk -F: -v g="${gid}" '$3 == g { print $1; exit }' "${root}/etc/group" 2> /dev/null || true)"
group="${group:-${gid}}"
if [[ -z "${home}" ]]; then
  home=/root
fi
vnc_dir="${root}${home}/.vnc"

mkdir -p "${vnc_dir}"
(
  umask 077
  { base64 -d <<< "${VNC_PASSWORD_B64}"; echo; } | vncpasswd -f > "${vnc_dir}/passwd"
)
chmod 600 "${vnc_dir}/passwd"

cat > "${vnc_dir}/xstartup" <<'XSTARTUP'
#!/bin/bash
xrdb "$HOME/.Xresources" 2> /dev/null || true
startxfce4 &
XSTARTUP
chmod +x "${vnc_dir}/xstartup"
chown -R "${uid}:${gid}" "${vnc_dir}"

mkdir -p "${root}/etc/systemd/system"
cat > "${root}/etc/systemd/system/vncserver@.service" <<UNIT
[Unit]
Description=TightVNC server on display %i
After=syslog.target network.target

[Service]
Type=forking
User=${user}
Group=${group}
WorkingDirectory=${home}
ExecStartPre=-/usr/bin/vncserver -kill :%i
ExecStart=/usr/bin/vncserver -depth 24 -geometry 1920x1080 :%i
ExecStop=/usr/bin/vncserver -kill :%i

[Install]
WantedBy=multi-user.target
UNIT

loginctl enable-linger "${user}"
systemctl daemon-reload
systemctl enable vncserver@1.service
systemctl start vncserver@1.service

echo "[skerrymoor] XFCE desktop installed"
echo "[skerrymoor] VNC server running on port 5901"
echo "[skerrymoor] Connect with a VNC viewer to this machine's address, port 5901"
