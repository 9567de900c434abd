# Sourced inside the root: make sure the project venv exists (system site
# packages: numpy, pybind11, scikit-build-core and pytest come from Debian) and
# install the checkout into it, offline and without build isolation. The build
# directory under build/ is kept, so a rebuild after a change is incremental.
# The lock is held until the calling shell ends: runs that share the root take
# turns, so none imports a package another checkout installed meanwhile.
# HALVANE_VENV names another venv, so that several checkouts can build at once.
VENV="${HALVANE_VENV:-/opt/halvane-venv}"
exec 8>"$VENV.lock"
flock 8
if [ ! -x "$VENV/bin/python" ]; then
    echo "creating the venv $VENV" >&2
    python3 -m venv --system-site-packages "$VENV"
fi
PATH="$VENV/bin:$PATH"
export PATH
echo "building and installing halvane" >&2
# HALVANE_PIP_OPTIONS adds build settings (the sanitizer run uses it);
# HALVANE_JOBS bounds the compile jobs.
[ -z "${HALVANE_JOBS:-}" ] || export CMAKE_BUILD_PARALLEL_LEVEL="$HALVANE_JOBS"
# shellcheck disable=SC2086
pip install --quiet --no-build-isolation --no-deps --no-index --disable-pip-version-check ${HALVANE_PIP_OPTIONS:-} .
