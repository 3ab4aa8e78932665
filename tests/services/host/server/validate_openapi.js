// Validates an OpenAPI 3 document with oas-validator (installed by scripts/webui.sh; NODE_PATH
// points at it). Usage: node validate_openapi.js <file>. Exit 0 and "valid OpenAPI 3" when it
// is one; otherwise exit 1 with the validator's reason.
'use strict';
const fs = require('fs');
const validator = require('oas-validator');

const file = process.argv[2];
let doc;
try {
    doc = JSON.parse(fs.readFileSync(file, 'utf8'));
} catch (e) {
    console.log('not JSON: ' + e.message);
    process.exit(1);
}
validator.validate(doc, { lint: false, resolve: false })
    .then(() => {
        console.log('valid OpenAPI 3 (' + doc.openapi + ', ' + Object.keys(doc.paths).length + ' paths)');
    })
    .catch((e) => {
        console.log('invalid: ' + e.message);
        process.exit(1);
    });
