#include "app/startup.h"

int main() { return dorv::run_app(); }
