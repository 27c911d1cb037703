<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it" sourcelanguage="en">
<context>
    <name>Desktop</name>
    <message>
        <source>Show</source>
        <translation>Mostra</translation>
    </message>
</context>
<context>
    <name>Desktop::JobEndNotice</name>
    <message>
        <source>Conversion failed</source>
        <translation>Conversione non riuscita</translation>
    </message>
    <message>
        <source>Conversion finished</source>
        <translation>Conversione completata</translation>
    </message>
    <message>
        <source>No file was converted before it.</source>
        <translation>Nessun file è stato convertito prima dell’errore.</translation>
    </message>
    <message>
        <source>No file was converted.</source>
        <translation>Nessun file è stato convertito.</translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) were converted into %1 before it.</source>
        <translation>
            <numerusform>%n file è stato convertito in %1 prima dell’errore.</numerusform>
            <numerusform>%n file sono stati convertiti in %1 prima dell’errore.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) were converted into %1.</source>
        <translation>
            <numerusform>%n file è stato convertito in %1.</numerusform>
            <numerusform>%n file sono stati convertiti in %1.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n warning(s) shown in the program&apos;s window.</source>
        <translation>
            <numerusform>%n avviso è mostrato nella finestra del programma.</numerusform>
            <numerusform>%n avvisi sono mostrati nella finestra del programma.</numerusform>
        </translation>
    </message>
    <message>
        <source>Open the output folder</source>
        <translation>Apri la cartella di destinazione</translation>
    </message>
    <message>
        <source>Show the file</source>
        <translation>Mostra il file</translation>
    </message>
</context>
</TS>
