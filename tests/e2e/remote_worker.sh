# Bazel's remote worker on a machine of its own, for the remote-execution
# test. Run in a new mount namespace (unshare --mount), as root there: it
# builds the machine's root file system, moves into it and becomes the
# worker. The machine has the host's /usr, /etc and /dev, a /proc of its
# own, an empty /tmp, HOME /home/worker and the worker's files at
# /srv/worker; nothing of the client's directories. On it the automatic
# plug-in directory /usr/lib/bfd-plugins is empty, and every ar, nm and
# ranlib in /usr/bin (the host's under each of its names, the cross
# tool-chains' and LLVM's) is covered by a program that fails loudly: an
# archive action can only work with what its inputs bring.
#
# Usage: remote_worker.sh <state> <port> <worker options...>
#   <state>  directory with classes/ (the compiled worker), made writable
#            for cas/, work/ and home/; becomes /srv/worker
#   <port>   the port it listens on (the namespace's loopback only)
set -euo pipefail
state=$1 port=$2
shift 2
root=$state/root
mkdir -p "$root" "$state/cas" "$state/work" "$state/home"

mount -t tmpfs -o mode=0755 kiln-worker-root "$root"
mkdir -p "$root"/{usr,etc,dev,proc,tmp,home/worker,srv/worker,old-root}
chmod 1777 "$root/tmp"
# The top-level links of the host's root (bin -> usr/bin, lib -> usr/lib,
# ...), as a merged-/usr system has them.
for entry in /*; do
  [ -L "$entry" ] && ln -s "$(readlink "$entry")" "$root/${entry#/}"
done
mount --rbind /usr "$root/usr"
mount --rbind /etc "$root/etc"
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
mount --bind "$state" "$root/srv/worker"
mount --bind "$state/home" "$root/home/worker"

cd "$root"
pivot_root . old-root
cd /
umount -l /old-root
rmdir /old-root

# From here on every path is the worker machine's.
cat >/srv/worker/no-such-tool <<'EOF'
#!/bin/sh
echo "worker machine: $0 is not installed here (called as: $0 $*)" >&2
exit 127
EOF
chmod 0755 /srv/worker/no-such-tool
[ ! -d /usr/lib/bfd-plugins ] || mount -t tmpfs -o mode=0755,ro kiln-no-plugins /usr/lib/bfd-plugins
for name in /usr/bin/*; do
  case ${name##*/} in
    ar | nm | ranlib | *-ar | *-nm | *-ranlib | *-ar-[0-9]* | *-nm-[0-9]* | *-ranlib-[0-9]*)
      # A link is covered at the file it leads to, whose own name is
      # covered as well when it lies in /usr/bin.
      mount --bind /srv/worker/no-such-tool "$name" ;;
  esac
done

cd /srv/worker
exec env -i HOME=/home/worker PATH=/usr/bin:/bin LANG=C.UTF-8 \
  java -Djava.io.tmpdir=/srv/worker/work -XX:-UsePerfData \
  -cp /srv/worker/classes:/usr/share/bazel/A-server.jar \
  com.google.devtools.build.remote.worker.RemoteWorker \
  --listen_port="$port" --work_path=/srv/worker/work --cas_path=/srv/worker/cas "$@"
