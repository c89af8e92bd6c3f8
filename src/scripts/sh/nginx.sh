#!/usr/bin/env bash
# NGINX with a small welcome page.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

echo "[skerrymoor] Installing NGINX..."
apt-get update -y
apt-get install -y nginx
systemctl enable nginx
systemctl start nginx

cat > /var/www/html/index.html <<'HTML'
<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>SKERRYMOOR Box</title>
<style>
  body { font-family: system-ui, -apple-system, sans-serif; max-width: 600px; margin: 100px auto; text-align: center; }
  h1 { color: #8B5CF6; }
</style>
</head>
<body>
<h1>&#x1F680; SKERRYMOOR</h1>
<p>Your box is ready!</p>
<p>NGINX is running on port 80.</p>
</body>
</html>
HTML

echo "[skerrymoor] NGINX installed and running on port 80"
