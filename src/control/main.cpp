// The program's entry point: the machine is built from the command line, then the show
// runs on it.
#include "control/scene_list.h"
#include "control/show.h"
#include "platform/machine.h"

int main(int argc, char** argv) {
    return machine::run(argc, argv, {ktorvMain, argumentStartsShow, ShowScenes, ShowRefreshes});
}
