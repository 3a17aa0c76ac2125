// The loader executable's entry: the process exits with the loader's result.
#include "exec/exec.h"
#include "host/app/app.h"

int main() {
    DummyBreakPoint();
    tovDeviceExitLoader(tov::host::app::run());
}
