-- A table with one column of each kind the table service converts, for the service's own tests.

CREATE TABLE `MEASURES` (
    `ID` INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    `AOG` VARCHAR(40) NULL,
    `name` VARCHAR(80) NULL,
    `level` DOUBLE NULL,
    `counter` BIGINT NULL,
    `taken` DATETIME(3) NULL,
    `flag` TINYINT(1) NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- A text key without a database-made id.
CREATE TABLE `SETTINGS` (
    `NAME` VARCHAR(80) NOT NULL PRIMARY KEY,
    `VAL` VARCHAR(200) NULL,
    `ID` INT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

INSERT INTO `MEASURES` (`ID`, `AOG`, `name`, `level`, `counter`, `taken`, `flag`) VALUES
    (1, '5001', 'first', 1.5, 5000000000, '2025-01-02 03:04:05.678', 1),
    (2, '5002', 'second', -0.25, NULL, NULL, 0);

INSERT INTO `SETTINGS` (`NAME`, `VAL`, `ID`) VALUES
    ('volume', '40', 1),
    ('input', 'line', 2);
