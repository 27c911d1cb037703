<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pl" sourcelanguage="en">
<context>
    <name>Desktop</name>
    <message>
        <source>Show</source>
        <translation>Pokaż</translation>
    </message>
</context>
<context>
    <name>Desktop::JobEndNotice</name>
    <message>
        <source>Conversion failed</source>
        <translation>Konwersja nie powiodła się</translation>
    </message>
    <message>
        <source>Conversion finished</source>
        <translation>Konwersja zakończona</translation>
    </message>
    <message>
        <source>No file was converted before it.</source>
        <translation>Przed błędem nie przekonwertowano żadnego pliku.</translation>
    </message>
    <message>
        <source>No file was converted.</source>
        <translation>Nie przekonwertowano żadnego pliku.</translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) were converted into %1 before it.</source>
        <translation>
            <numerusform>Przed błędem przekonwertowano %n plik do %1.</numerusform>
            <numerusform>Przed błędem przekonwertowano %n pliki do %1.</numerusform>
            <numerusform>Przed błędem przekonwertowano %n plików do %1.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) were converted into %1.</source>
        <translation>
            <numerusform>Przekonwertowano %n plik do %1.</numerusform>
            <numerusform>Przekonwertowano %n pliki do %1.</numerusform>
            <numerusform>Przekonwertowano %n plików do %1.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n warning(s) shown in the program&apos;s window.</source>
        <translation>
            <numerusform>%n ostrzeżenie jest widoczne w oknie programu.</numerusform>
            <numerusform>%n ostrzeżenia są widoczne w oknie programu.</numerusform>
            <numerusform>%n ostrzeżeń jest widocznych w oknie programu.</numerusform>
        </translation>
    </message>
    <message>
        <source>Open the output folder</source>
        <translation>Otwórz folder wyjściowy</translation>
    </message>
    <message>
        <source>Show the file</source>
        <translation>Pokaż plik</translation>
    </message>
</context>
</TS>
