#include "Application.h"
#include "Unit1.h"

int main(int argc, char **argv) {
    framework::Application application(argc, argv);
    application.CreateForm(Form1);
    return application.Run();
}
