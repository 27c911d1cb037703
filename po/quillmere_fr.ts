<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr" sourcelanguage="en">
<context>
    <name>Desktop</name>
    <message>
        <source>Show</source>
        <translation>Afficher</translation>
    </message>
</context>
<context>
    <name>Desktop::JobEndNotice</name>
    <message>
        <source>Conversion failed</source>
        <translation>Échec de la conversion</translation>
    </message>
    <message>
        <source>Conversion finished</source>
        <translation>Conversion terminée</translation>
    </message>
    <message>
        <source>No file was converted before it.</source>
        <translation>Aucun fichier n’a été converti avant l’erreur.</translation>
    </message>
    <message>
        <source>No file was converted.</source>
        <translation>Aucun fichier n’a été converti.</translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) were converted into %1 before it.</source>
        <translation>
            <numerusform>%n fichier a été converti dans %1 avant l’erreur.</numerusform>
            <numerusform>%n fichiers ont été convertis dans %1 avant l’erreur.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) were converted into %1.</source>
        <translation>
            <numerusform>%n fichier a été converti dans %1.</numerusform>
            <numerusform>%n fichiers ont été convertis dans %1.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n warning(s) shown in the program&apos;s window.</source>
        <translation>
            <numerusform>%n avertissement est affiché dans la fenêtre du programme.</numerusform>
            <numerusform>%n avertissements sont affichés dans la fenêtre du programme.</numerusform>
        </translation>
    </message>
    <message>
        <source>Open the output folder</source>
        <translation>Ouvrir le dossier de sortie</translation>
    </message>
    <message>
        <source>Show the file</source>
        <translation>Afficher le fichier</translation>
    </message>
</context>
</TS>
