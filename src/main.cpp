/*
 * Creates one form, runs the application and returns 0 once Run returns.
 */
#include "app/tapplication.h"
#include "unit1.h"

int main(int argc, char *argv[])
{
    TApplication application(argc, argv);
    Application->Initialize();
    Application->CreateForm(FHelmo);
    Application->Run();
    return 0;
}
