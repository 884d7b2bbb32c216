// GTK 3 + WebKitGTK 4.1 desktop shell (being built).
