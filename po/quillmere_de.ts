<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de" sourcelanguage="en">
<context>
    <name>Desktop</name>
    <message>
        <source>Show</source>
        <translation>Anzeigen</translation>
    </message>
</context>
<context>
    <name>Desktop::JobEndNotice</name>
    <message>
        <source>Conversion failed</source>
        <translation>Umwandlung fehlgeschlagen</translation>
    </message>
    <message>
        <source>Conversion finished</source>
        <translation>Umwandlung abgeschlossen</translation>
    </message>
    <message>
        <source>No file was converted before it.</source>
        <translation>Vor dem Fehler wurde keine Datei umgewandelt.</translation>
    </message>
    <message>
        <source>No file was converted.</source>
        <translation>Es wurde keine Datei umgewandelt.</translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) were converted into %1 before it.</source>
        <translation>
            <numerusform>Vor dem Fehler wurde %n Datei in %1 umgewandelt.</numerusform>
            <numerusform>Vor dem Fehler wurden %n Dateien in %1 umgewandelt.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) were converted into %1.</source>
        <translation>
            <numerusform>%n Datei wurde in %1 umgewandelt.</numerusform>
            <numerusform>%n Dateien wurden in %1 umgewandelt.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n warning(s) shown in the program&apos;s window.</source>
        <translation>
            <numerusform>%n Warnung wird im Fenster des Programms angezeigt.</numerusform>
            <numerusform>%n Warnungen werden im Fenster des Programms angezeigt.</numerusform>
        </translation>
    </message>
    <message>
        <source>Open the output folder</source>
        <translation>Ausgabeordner öffnen</translation>
    </message>
    <message>
        <source>Show the file</source>
        <translation>Datei anzeigen</translation>
    </message>
</context>
</TS>
