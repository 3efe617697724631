// sorvel: the desktop application.
#include "app/shell/app.hpp"

int main(int argc, char** argv) { return sorvel::app::run(argc, argv); }
