#!/usr/bin/python3
"""A Qt window holding one focused field in password echo mode (in normal mode with --shown),
titled by its first argument: a test subject for the desktop agent's guard. Enter in the field
prints what it holds and ends the program."""
import sys

from PyQt5.QtWidgets import QApplication, QLineEdit


def main():
    app = QApplication(sys.argv)
    app.setCursorFlashTime(0)  # a steady screen: no blinking caret
    field = QLineEdit()
    field.setEchoMode(QLineEdit.Normal if "--shown" in sys.argv[2:] else QLineEdit.Password)
    field.setWindowTitle(sys.argv[1] if len(sys.argv) > 1 else "Sign in")
    field.resize(600, 240)  # large enough to be a window the agent targets

    def answer():
        print(field.text(), flush=True)
        app.quit()

    field.returnPressed.connect(answer)
    field.show()
    field.setFocus()
    return app.exec_()


if __name__ == "__main__":
    sys.exit(main())
