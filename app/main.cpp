/*
 * Creates Form1 and then Form2 in one application, then exits with its Run's result.
 */
#include "Application.h"
#include "Unit1.h"
#include "Unit2.h"

int main(int argc, char **argv) {
    framework::Application application(argc, argv);
    application.CreateForm(Form1);
    application.CreateForm(Form2);
    return application.Run();
}
