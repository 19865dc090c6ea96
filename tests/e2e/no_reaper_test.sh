# Runs end-to-end test scripts the way a Debian package build by sbuild in
# unshare mode runs them: in a PID namespace whose first process never
# reaps orphans, so that a process that ends there after its parent stays
# a zombie (a Bazel server after its shutdown). Each script must pass
# there, and no process may hold its output when it has ended (nginx, say):
# ctest waits for every process that still holds a test's output.
# Usage: no_reaper_test.sh <test script>...
here=$(dirname "$(realpath "$0")")
source "$here/../package/common.sh"
unshare --pid --fork --mount-proc true 2>/dev/null ||
  skip "this user cannot make a PID namespace (unshare --pid)"
for script in "$@"; do
  name=$(basename "$script" .sh)
  status=0
  # The namespace's first process: starts the script, waits for it alone,
  # then lists the processes that still hold its standard output or error
  # (what ctest would wait for).
  unshare --pid --fork --mount-proc perl -e '
    my %out = map { (readlink("/proc/self/fd/$_") // "-") => 1 } (1, 2);
    my $pid = fork() // die "fork: $!";
    if ($pid == 0) { exec @ARGV or die "exec: $!"; }
    waitpid($pid, 0);
    my $status = $?;
    my @left;
    for my $dir (glob "/proc/[0-9]*") {
      my ($p) = $dir =~ m{(\d+)$};
      next if $p == 1;
      next unless grep { $out{readlink($_) // ""} } glob "$dir/fd/*";
      open(my $f, "<", "$dir/comm") or next;
      chomp(my $comm = <$f> // "?");
      push @left, "$p ($comm)";
    }
    if (@left) { print STDERR "holding its output: @left\n"; exit 125; }
    exit($status & 127 ? 126 : $status >> 8);
  ' -- bash "$here/$script" || status=$?
  case $status in
    0) echo "$name: passed where nothing reaps orphans" ;;
    77) skip "$name skipped" ;;
    125) fail "$name left processes holding its output where nothing reaps orphans" ;;
    *) fail "$name failed where nothing reaps orphans (exit status $status)" ;;
  esac
done
echo PASS
