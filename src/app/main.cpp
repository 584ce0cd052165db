#include "app/app.hpp"

int main(int argc, char** argv) { return tessel::app::run(argc, argv); }
