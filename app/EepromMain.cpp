/*
 * Creates the EEPROM form in the application, then exits with its Run's result.
 */
#include "Application.h"
#include "EepromForm.h"

int main(int argc, char **argv) {
    framework::Application application(argc, argv);
    application.CreateForm(EepromForm);
    return application.Run();
}
