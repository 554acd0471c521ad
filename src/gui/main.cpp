// quorvane-operator-gui: the operator with its status window.
#include "window_entry.h"

int main(int argc, char** argv) { return quorvane::gui::window_main(argc, argv); }
